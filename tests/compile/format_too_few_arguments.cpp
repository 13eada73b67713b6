// A format with more fields than arguments must not compile.
#include <fmt/format.h>
#include <logwell/Client.h>

int main() {
    LOGWELL_INFO("{} {}", 1);
    return 0;
}
