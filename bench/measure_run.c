/* Runs one command and writes its resource use to a file:
 *
 *   measure_run REPORT COMMAND [ARG...]
 *
 * REPORT gets one line "maxrss_kib=... user=... system=..." (seconds).  The
 * command keeps this process's standard streams and its exit code comes back
 * as this one's.  A child's peak resident size counts the memory of the
 * process that forked it, so the benchmarks start their contestants through
 * this small program instead of forking them from Python. */

#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: measure_run REPORT COMMAND [ARG...]\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        perror("measure_run: fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        perror("measure_run: exec");
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) < 0) {
        perror("measure_run: wait4");
        return 2;
    }
    FILE* report = fopen(argv[1], "w");
    if (!report) {
        perror("measure_run: report");
        return 2;
    }
    fprintf(report, "maxrss_kib=%ld user=%ld.%06ld system=%ld.%06ld\n", usage.ru_maxrss,
            (long)usage.ru_utime.tv_sec, (long)usage.ru_utime.tv_usec, (long)usage.ru_stime.tv_sec,
            (long)usage.ru_stime.tv_usec);
    fclose(report);
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}
