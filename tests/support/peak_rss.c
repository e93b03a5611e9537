/* Runs a program and writes the peak resident set size it reached, in KiB,
 * to a file; exits as the program did (128 + the signal when one ended it).
 *   peak_rss REPORT PROGRAM [ARGUMENT...]
 * The kernel's peak for a child counts the memory of the process it was
 * forked from; forked from this small program, the figure is the child's
 * own to within a few hundred KiB. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs("usage: peak_rss REPORT PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return 2;
    FILE* report = fopen(argv[1], "w");
    if (report == NULL) return 2;
    fprintf(report, "%ld\n", usage.ru_maxrss);
    fclose(report);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
