// `{}` arguments with the helper alone (here before {fmt}, which it then does not use): the
// compiler must say which header is missing.
#include <logwell/Client.h>
#if __has_include(<fmt/format.h>)
#include <fmt/format.h>
#endif

int main() {
    return LOGWELL_INFO("{} x", 1) == ox::logwell::LogResult::kLogged ? 0 : 1;
}
