// GetInterface, the library's one exported function: hands out the engine (requests 0 and 2000, and
// its record view for request 3000), the configuration object (request 1000) and the diagnostics
// object (request 3001), and reports the outcome as a code in the caller's status record. Any
// thread may call it. No exception leaves it: a library exception gives its own code, any other
// standard exception 0x8ABC7010, anything else 0x80004005, and a null result never comes with code
// 0.
#include "logwell/GetInterface.h"

#include <cxxabi.h>

#include <exception>

#include "kem/exception/Exception.h"
#include "logwell/Diagnosis.h"
#include "logwell/GetEngine.h"
#include "logwell/LogwellImpl.h"
#include "logwell/StatusRecordOps.h"
#include "logwell/config/Options.h"

namespace {

using namespace ox::logwell;

// The status code of a library exception. An error whose own code is 0 (a PosixError of error
// number 0) must not read as success.
int32_t CodeOf(const ox::kem::exception::Exception& error) {
    const uint32_t code = error.GetErrorCode();
    return code == 0 ? kStatusUnexpected : static_cast<int32_t>(code);
}

}  // namespace

extern "C" void* GetInterface(int32_t id, StatusRecord* status) {
    if (status == nullptr) {
        // Nowhere to report the outcome: hand out nothing.
        return nullptr;
    }
    void* result = nullptr;
    try {
        ClearDetails(status);
        SetCode(status, kStatusUnexpected);
        switch (id) {
            case kRequestLogwell:
            case kRequestLogwell2:
                SetSuccess(status);
                // One object for both: ILogwell2 extends ILogwell, so both views share an address.
                result = static_cast<ILogwell2*>(GetEngine());
                break;
            case kRequestLogwell3:
                SetSuccess(status);
                // A view of the same engine, with a table of its own.
                result = GetEngine()->Records();
                break;
            case kRequestLogwellConfiguration:
                SetSuccess(status);
                result = static_cast<ILogwellConfiguration*>(GetConfiguration());
                break;
            case kRequestLogwellConfiguration2:
                SetSuccess(status);
                result = static_cast<ILogwellConfiguration2*>(GetConfiguration());
                break;
            case kRequestLogwellDiagnostics:
                // Loads nothing and starts nothing, so that it is there when the engine is not.
                SetSuccess(status);
                result = static_cast<ILogwellDiagnostics*>(Diagnostics::Instance());
                break;
            default:
                SetCode(status, kStatusUnknownRequest);
                break;
        }
    } catch (const ox::kem::exception::Exception& error) {
        SetCode(status, CodeOf(error));
    } catch (const std::exception&) {
        SetCode(status, kStatusStandardException);
    } catch (abi::__forced_unwind&) {
        // The calling thread is being cancelled: let the unwinding go on.
        throw;
    } catch (...) {
        SetCode(status, kStatusUnexpected);
    }
    if (result == nullptr && status->code == kStatusSuccess) {
        SetCode(status, kStatusUnexpected);
    }
    return result;
}
