// A field whose type does not fit its argument must not compile.
#include <fmt/format.h>
#include <logwell/Client.h>

int main() {
    LOGWELL_INFO("{:d}", "not a number");
    return 0;
}
