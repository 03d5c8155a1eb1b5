/* Joins two TUN devices through a delaying, lossy link, for the slow-network
 * benchmark:
 *
 *   tun_delay NAME_A NAME_B DELAY_MS LOSS_PERCENT
 *
 * Makes the two devices, prints "ready" and then forwards every packet read
 * from one to the other after DELAY_MS, dropping each with the chance
 * LOSS_PERCENT (in both directions, so the round trip is twice DELAY_MS).
 * The caller moves the devices into network namespaces of their own and
 * gives them addresses; the devices stay joined to this process wherever
 * they go.  Ends on SIGTERM or when a device goes away. */

#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

enum { PACKET_MAX = 2048, QUEUE_SLOTS = 1 << 15 };

struct packet {
    int64_t due_ns;
    int length;
    unsigned char bytes[PACKET_MAX];
};

/* The packets in flight in one direction, in the order they arrived; the
 * delay is the same for all, so the first one is always the next due. */
struct queue {
    struct packet* slots;
    unsigned head, count;
};

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int open_tun(const char* name) {
    const int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK);
    if (fd < 0) {
        perror("tun_delay: /dev/net/tun");
        exit(2);
    }
    struct ifreq request;
    memset(&request, 0, sizeof request);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, TUNSETIFF, &request) < 0) {
        perror("tun_delay: TUNSETIFF");
        exit(2);
    }
    return fd;
}

static uint64_t random_state = 0x9e3779b97f4a7c15u;

static double next_random(void) {
    random_state ^= random_state << 13;
    random_state ^= random_state >> 7;
    random_state ^= random_state << 17;
    return (double)(random_state >> 11) / (double)(1ull << 53);
}

/* Reads every waiting packet of `fd` into `q`; 0 when the device is gone. */
static int take_in(int fd, struct queue* q, int64_t delay_ns, double loss) {
    for (;;) {
        struct packet* slot = &q->slots[(q->head + q->count) % QUEUE_SLOTS];
        const ssize_t n = read(fd, slot->bytes, PACKET_MAX);
        if (n < 0) {
            return errno == EAGAIN || errno == EINTR;
        }
        if (n == 0) {
            return 0;
        }
        /* A full queue drops, as a router's would. */
        if (q->count == QUEUE_SLOTS || next_random() < loss) {
            continue;
        }
        slot->length = (int)n;
        slot->due_ns = now_ns() + delay_ns;
        q->count++;
    }
}

/* Writes the packets of `q` that are due to `fd`; the time of the next one, or -1. */
static int64_t hand_on(int fd, struct queue* q) {
    const int64_t now = now_ns();
    while (q->count > 0) {
        struct packet* first = &q->slots[q->head];
        if (first->due_ns > now) {
            return first->due_ns;
        }
        /* EIO: the device is not up yet; the packet is lost, as on a link going up. */
        if (write(fd, first->bytes, (size_t)first->length) < 0 && errno != EAGAIN && errno != EINTR &&
            errno != EIO) {
            perror("tun_delay: write");
        }
        q->head = (q->head + 1) % QUEUE_SLOTS;
        q->count--;
    }
    return -1;
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: tun_delay NAME_A NAME_B DELAY_MS LOSS_PERCENT\n");
        return 2;
    }
    const int64_t delay_ns = (int64_t)(atof(argv[3]) * 1e6);
    const double loss = atof(argv[4]) / 100.0;
    int fds[2] = {open_tun(argv[1]), open_tun(argv[2])};
    struct queue queues[2]; /* queues[i]: read from fds[i], bound for the other */
    for (int i = 0; i < 2; ++i) {
        queues[i].slots = malloc(sizeof(struct packet) * QUEUE_SLOTS);
        queues[i].head = queues[i].count = 0;
        if (!queues[i].slots) {
            perror("tun_delay: queue");
            return 2;
        }
    }
    random_state ^= (uint64_t)now_ns();
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        int64_t next = -1;
        for (int i = 0; i < 2; ++i) {
            const int64_t due = hand_on(fds[1 - i], &queues[i]);
            if (due >= 0 && (next < 0 || due < next)) {
                next = due;
            }
        }
        int timeout_ms = -1;
        if (next >= 0) {
            const int64_t wait_ns = next - now_ns();
            timeout_ms = wait_ns <= 0 ? 0 : (int)((wait_ns + 999999) / 1000000);
        }
        struct pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        if (poll(polled, 2, timeout_ms) < 0 && errno != EINTR) {
            perror("tun_delay: poll");
            return 2;
        }
        for (int i = 0; i < 2; ++i) {
            if ((polled[i].revents & (POLLERR | POLLHUP)) ||
                ((polled[i].revents & POLLIN) && !take_in(fds[i], &queues[i], delay_ns, loss))) {
                return 0;
            }
        }
    }
}
