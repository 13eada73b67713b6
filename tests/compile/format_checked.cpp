// `{}` forms that must compile: fields that match their arguments, and a lone message that is
// logged as text, braces and all.
#include <fmt/format.h>
#include <logwell/Client.h>

int main() {
    LOGWELL_INFO("{} and {:>4}", 1, "two");
    LOGWELL_WARN("{literal}");
    LOGWELL_LOG_HERE(kError, "tag", "{:.2f}", 3.14159);
    return 0;
}
