// Everything a client compiles against: the interfaces, records and request numbers.
#ifndef LOGWELL_LOGWELL_H
#define LOGWELL_LOGWELL_H

#include "logwell/AbsTime.h"
#include "logwell/GetInterface.h"
#include "logwell/ILogwell.h"
#include "logwell/ILogwell3.h"
#include "logwell/ILogwellConfiguration.h"
#include "logwell/ILogwellConfiguration2.h"
#include "logwell/ILogwellDiagnostics.h"
#include "logwell/IRefCounted.h"
#include "logwell/LoggingBlock.h"
#include "logwell/StatusRecord.h"
#include "logwell/WideString.h"

#endif
