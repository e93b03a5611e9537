/* Runs one command pinned to the given processors and reports its wall
 * time and its own peak resident memory, for scripts/bench.
 *
 *   peak CPUS REPORT COMMAND [ARG...]
 *
 * CPUS is a comma-separated list of processor numbers; REPORT gets one
 * line: seconds, peak KiB, exit status.  Built static, so that what the
 * command's process held before its exec (which the kernel counts into
 * its peak) is this small program, not a shell, taskset or Python.
 */
#define _GNU_SOURCE
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: peak CPUS REPORT COMMAND [ARG...]\n");
        return 2;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (char* cpu = strtok(argv[1], ","); cpu != NULL; cpu = strtok(NULL, ",")) CPU_SET(atoi(cpu), &cpus);
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
        perror("peak: sched_setaffinity");
        return 2;
    }
    FILE* report = fopen(argv[2], "w");
    if (report == NULL) {
        perror("peak: report");
        return 2;
    }
    const double started = Now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        perror("peak: run");
        return 2;
    }
    const double seconds = Now() - started;
    fprintf(report, "%.6f %ld %d\n", seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    fclose(report);
    return 0;
}
