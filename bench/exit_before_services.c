/* Preloaded into the program by bench/second_launch.py: the window shell
 * names the application just before it sets up its first service, and this
 * ends the process there, with status 0. The same binary's start up to its
 * services is the yardstick of a later launch's hand-over. */
#include <unistd.h>

void g_set_application_name(const char* name) {
    (void)name;
    _exit(0);
}
