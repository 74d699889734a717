// A stand-in function program for the VAR tests, built next to the tests only. What it does
// depends on the name suffix of the call:
//   (none)   the result is 100 * k + the sum of the arguments, and the call is logged: a line
//            "k=<k> <arguments>" appended to FUNCTION.LOG in the current directory
//   FAIL     reports failure with the message "\nFAKE cannot do that!"
//   EXIT     ends with exit status 3 without reporting
//   CRASH    ends by SIGABRT without reporting
//   TERM     sends SIGTERM to the program that started it, then gives the result 1
//   SLEEP    waits as many milliseconds as its first argument says, then gives that argument
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "modules/transform/function_call.h"

int main(int argc, char** argv) {
    if (argc < 2) return 0;
    function_call call;
    char error[256];
    if (function_call_attach(argv[1], &call, error, sizeof error) != 1) {
        fprintf(stderr, "FAKE: %s\n", error);
        return 4;
    }
    if (strcmp(call.suffix, "FAIL") == 0) {
        function_call_fail(&call, "\nFAKE cannot do that!");
        return 0;
    }
    if (strcmp(call.suffix, "EXIT") == 0) return 3;
    if (strcmp(call.suffix, "CRASH") == 0) abort();
    if (strcmp(call.suffix, "TERM") == 0) {
        kill(getppid(), SIGTERM);
        function_call_succeed(&call, 1);
        return 0;
    }
    if (strcmp(call.suffix, "SLEEP") == 0) {
        const double ms = call.count > 0 ? call.arguments[0] : 0;
        usleep(static_cast<useconds_t>(ms * 1000));
        function_call_succeed(&call, ms);
        return 0;
    }
    double sum = 100.0 * call.count;
    FILE* log = fopen("FUNCTION.LOG", "a");
    if (log != nullptr) fprintf(log, "k=%d", call.count);
    for (int i = 0; i < call.count; ++i) {
        sum += call.arguments[i];
        if (log != nullptr) fprintf(log, " %.17g", call.arguments[i]);
    }
    if (log != nullptr) {
        fprintf(log, "\n");
        fclose(log);
    }
    function_call_succeed(&call, sum);
    return 0;
}
