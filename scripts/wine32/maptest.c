/* Checks that a 32-bit program sees MAP_FIXED_NOREPLACE with the kernel's
 * meaning, as Wine's 32-bit side relies on: under QEMU that is mapfix.c's
 * work, and a missing or broken preload shows here at once.
 *
 * It calls the i386 C library that Wine's 32-bit side brings (mmap through
 * it, as Wine does, so that the preload is in the way), but no 32-bit
 * development files need be installed: no headers, no start files. What
 * it uses is declared here, and _start is its own. Prints what failed and
 * exits with 1, or exits with 0 silently. */
typedef unsigned int size_t;
typedef unsigned long pthread_t;
void *mmap(void *addr, size_t length, int prot, int flags, int fd, long offset);
void *mmap64(void *addr, size_t length, int prot, int flags, int fd, long long offset);
int munmap(void *addr, size_t length);
int *__errno_location(void);
int write(int fd, const void *bytes, size_t count);
__attribute__((noreturn)) void _exit(int status);
int pthread_create(pthread_t *thread, const void *attributes, void *(*run)(void *), void *arg);
int pthread_join(pthread_t thread, void **result);
int clock_gettime(int clock, void *time);

#define NULL ((void *)0)
#define errno (*__errno_location())
#define MAP_FAILED ((void *)-1)
enum {
    PROT_NONE = 0, PROT_READ = 1, PROT_WRITE = 2,
    MAP_PRIVATE = 0x2, MAP_FIXED = 0x10, MAP_ANONYMOUS = 0x20, MAP_FIXED_NOREPLACE = 0x100000,
    EEXIST = 17, EINVAL = 22, CLOCK_MONOTONIC = 1,
};

enum { Page = 4096, RaceRounds = 200 };
static const int Anonymous = MAP_PRIVATE | MAP_ANONYMOUS;
static const int ReadWrite = PROT_READ | PROT_WRITE;

static int failures;

static void say(const char *text) {
    size_t n = 0;
    while (text[n]) ++n;
    write(2, text, n);
}

/* Reports a failed check; detail, when given, names the case. */
static void check(int ok, const char *what, const char *detail) {
    if (ok) return;
    say("maptest: ");
    say(what);
    if (detail) {
        say(": ");
        say(detail);
    }
    say("\n");
    ++failures;
}

static void fill(char *p, size_t length, char value) {
    for (size_t i = 0; i < length; ++i) p[i] = value;
}

/* A free range of pages: mapped wherever the system likes, then unmapped. */
static char *free_range(size_t pages) {
    char *p = mmap(NULL, pages * Page, PROT_NONE, Anonymous, -1, 0);
    if (p == MAP_FAILED) return NULL;
    munmap(p, pages * Page);
    return p;
}

static int filled(const char *p, size_t length, char value) {
    for (size_t i = 0; i < length; ++i)
        if (p[i] != value) return 0;
    return 1;
}

/* Whether a NOREPLACE mapping of these pages lands exactly there (it is
 * given back at once): the pages were free. */
static int pages_free(char *p, size_t pages) {
    void *q = mmap(p, pages * Page, PROT_NONE, Anonymous | MAP_FIXED_NOREPLACE, -1, 0);
    if (q == MAP_FAILED) return 0;
    munmap(q, pages * Page);
    return q == p;
}

static void free_range_maps_there(void) {
    char *p = free_range(4);
    void *q = mmap(p, 4 * Page, ReadWrite, Anonymous | MAP_FIXED_NOREPLACE, -1, 0);
    check(q == p, "a free range did not map exactly where asked", NULL);
    if (q == MAP_FAILED) return;
    fill(q, 4 * Page, 7);
    check(filled(q, 4 * Page, 7), "a free range mapped there does not hold what was written", NULL);
    munmap(q, 4 * Page);

    p = free_range(2);
    q = mmap64(p, 2 * Page, ReadWrite, Anonymous | MAP_FIXED_NOREPLACE, -1, 0);
    check(q == p, "a free range did not map exactly where asked", "mmap64");
    if (q != MAP_FAILED) munmap(q, 2 * Page);
}

/* Pages 2 and 3 of an 8-page range are mapped and filled; each case asks
 * for pages that overlap them. */
static void taken_range_fails(void) {
    static const struct {
        size_t first, pages;
        const char *what;
    } cases[] = {
        {2, 2, "the very range"},
        {1, 2, "a range over its first page"},
        {3, 2, "a range over its last page"},
        {0, 8, "a range around it"},
        {3, 1, "one page inside it"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char *range = free_range(8);
        char *taken = range ? mmap(range + 2 * Page, 2 * Page, ReadWrite, Anonymous | MAP_FIXED,
                                   -1, 0)
                            : MAP_FAILED;
        if (taken == MAP_FAILED) {
            check(0, "no range to test in", NULL);
            return;
        }
        fill(taken, 2 * Page, 0x5a);
        errno = 0;
        void *q = mmap(range + cases[i].first * Page, cases[i].pages * Page, ReadWrite,
                       Anonymous | MAP_FIXED_NOREPLACE, -1, 0);
        check(q == MAP_FAILED && errno == EEXIST, "a taken range did not fail with EEXIST",
              cases[i].what);
        if (q != MAP_FAILED) munmap(q, cases[i].pages * Page);
        check(filled(taken, 2 * Page, 0x5a), "the mapping in the way lost its contents",
              cases[i].what);
        check(pages_free(range, 2) && pages_free(range + 4 * Page, 4),
              "a failed call left a mapping behind", cases[i].what);
        munmap(range, 8 * Page);
    }
}

static void other_calls_pass_through(void) {
    char *p = mmap(NULL, 2 * Page, ReadWrite, Anonymous, -1, 0);
    check(p != MAP_FAILED, "a plain mapping failed", NULL);
    if (p == MAP_FAILED) return;
    fill(p, 2 * Page, 3);

    void *q = mmap(p, 2 * Page, ReadWrite, Anonymous, -1, 0);
    check(q != MAP_FAILED && q != p, "a hint at a taken range did not map elsewhere", NULL);
    if (q != MAP_FAILED && q != p) munmap(q, 2 * Page);
    check(filled(p, 2 * Page, 3), "a hint at a taken range changed what was there", NULL);

    q = mmap(p, 2 * Page, ReadWrite, Anonymous | MAP_FIXED, -1, 0);
    check(q == p && filled(p, 2 * Page, 0), "MAP_FIXED did not replace the mapping", NULL);
    munmap(p, 2 * Page);

    errno = 0;
    q = mmap(p + 1, Page, ReadWrite, Anonymous | MAP_FIXED_NOREPLACE, -1, 0);
    check(q == MAP_FAILED && errno == EINVAL, "an address inside a page was not refused", NULL);
}

/* One thread asks for a free range while another maps a block of its own,
 * with that range's address as a hint, a moment later: the delay sweeps
 * across the first thread's call from round to round, so that in some
 * rounds the second thread maps between the shim's look at what is taken
 * and its own mapping. Each time exactly one of them must get the range and
 * keep what it writes there, and a first thread that does not get it must
 * fail with EEXIST. */
static struct {
    char *volatile range;
    volatile long long delay, mapped_at;
    volatile int round, arrived, done;
    char *volatile mapped;
} race;

static long long now_ns(void) {
    struct {
        long seconds, nanoseconds;
    } t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.seconds * 1000000000LL + t.nanoseconds;
}

static void arrive(void) {
    __atomic_add_fetch(&race.arrived, 1, __ATOMIC_SEQ_CST);
    while (race.arrived < 2) {}
}

static void *second_thread(void *unused) {
    (void)unused;
    for (int round = 1; round <= RaceRounds; ++round) {
        while (race.round != round) {}
        arrive();
        for (const long long start = now_ns(); now_ns() - start < race.delay;) {}
        char *q = mmap(race.range, 4 * Page, ReadWrite, Anonymous, -1, 0);
        race.mapped_at = now_ns();
        if (q != MAP_FAILED) fill(q, 4 * Page, 'B');
        race.mapped = q;
        __atomic_store_n(&race.done, 1, __ATOMIC_SEQ_CST);
    }
    return NULL;
}

static char *append(char *to, const char *text) {
    while (*text) *to++ = *text++;
    return to;
}

static char *append_number(char *to, int n) {
    char digits[12];
    int d = 0;
    do digits[d++] = (char)('0' + n % 10); while ((n /= 10) > 0);
    while (d > 0) *to++ = digits[--d];
    return to;
}

/* "in N of M rounds" */
static const char *rounds(int n, char text[48]) {
    char *end = append(append_number(append(text, "in "), n), " of ");
    *append(append_number(end, RaceRounds), " rounds") = 0;
    return text;
}

static void racing_threads_get_one_range(void) {
    /* How long one call for a free range takes, the first of them warming up. */
    long long call = 0;
    for (int i = 0; i < 4; ++i) {
        char *p = free_range(4);
        const long long start = now_ns();
        void *q = mmap(p, 4 * Page, ReadWrite, Anonymous | MAP_FIXED_NOREPLACE, -1, 0);
        call = now_ns() - start;
        if (q != MAP_FAILED) munmap(q, 4 * Page);
    }
    pthread_t other;
    if (pthread_create(&other, NULL, second_thread, NULL) != 0) {
        check(0, "no second thread for the race", NULL);
        return;
    }
    int both = 0, neither = 0, lost = 0, odd = 0, met = 0;
    for (int round = 1; round <= RaceRounds; ++round) {
        race.range = free_range(4);
        race.delay = call * 3 / 2 * round / RaceRounds;
        race.arrived = race.done = 0;
        race.round = round;
        arrive();
        errno = 0;
        const long long start = now_ns();
        char *q = mmap(race.range, 4 * Page, ReadWrite, Anonymous | MAP_FIXED_NOREPLACE, -1, 0);
        const long long end = now_ns();
        const int error = errno;
        if (q != MAP_FAILED) fill(q, 4 * Page, 'A');
        while (!race.done) {}
        const int first = q == race.range, second = race.mapped == race.range;
        /* The second thread took the range while the first one's call ran. */
        met += second && race.mapped_at > start && race.mapped_at < end;
        both += first && second;
        neither += !first && !second;
        lost += (first || second) && !filled(race.range, 4 * Page, second ? 'B' : 'A');
        odd += !first && (q != MAP_FAILED || error != EEXIST);
        if (q != MAP_FAILED && !first) munmap(q, 4 * Page);
        if (race.mapped != MAP_FAILED && !second) munmap(race.mapped, 4 * Page);
        munmap(race.range, 4 * Page);
    }
    pthread_join(other, NULL);
    char text[48];
    check(both == 0, "both threads were given the same range", rounds(both, text));
    check(lost == 0, "a thread's mapping was replaced by the other's", rounds(lost, text));
    check(neither == 0, "neither thread got the free range", rounds(neither, text));
    check(odd == 0, "a call that did not get the range did not fail with EEXIST",
          rounds(odd, text));
    /* Where the threads cannot run at once (a single CPU, a kernel's own
     * mmap too quick to meet), the race proves nothing: said, not failed. */
    if (met == 0) say("maptest: note: the threads never met, so the race went untried\n");
}

static int run(void) {
    free_range_maps_there();
    taken_range_fails();
    other_calls_pass_through();
    racing_threads_get_one_range();
    return failures ? 1 : 0;
}

__attribute__((force_align_arg_pointer, noreturn)) void _start(void) { _exit(run()); }
