// The helper compiled below C++17: one clear message, not errors from inside it.
#include <logwell/Client.h>

int main() {
    return 0;
}
