/* Preloaded into 32-bit programs that run under QEMU's user-mode emulator.
 *
 * QEMU 7.2 treats MAP_FIXED_NOREPLACE as a mere hint: where the block is
 * taken it maps one elsewhere, after a search whose cost grows with the
 * block. Wine reserves its address space by halving blocks until they fit,
 * and under that hint each try costs a search: a 32-bit start then takes
 * about 50 s of CPU. Here the flag gets its kernel meaning again: the block
 * is mapped exactly where asked, or the call fails with EEXIST and leaves
 * every mapping as it was.
 *
 * What is taken is read from /proc/self/maps, which QEMU shows as the guest
 * sees it: a taken block fails there, before QEMU could search. A free one
 * is then mapped with its address as a hint only, never with MAP_FIXED:
 * another thread may have mapped into the range since it was read, and
 * MAP_FIXED would silently replace that mapping. Where the hint is not
 * honoured (that race, rare enough for QEMU's search to cost little) the
 * block lands elsewhere; it is unmapped again and the call fails with
 * EEXIST, as the kernel's would have.
 *
 * Built without a C library (no 32-bit one need be installed): raw system
 * calls. */

typedef unsigned int u32;

enum {
    SYS_read = 3, SYS_open = 5, SYS_close = 6, SYS_munmap = 91, SYS_mmap2 = 192,
    O_RDONLY = 0, MAP_FIXED = 0x10, MAP_FIXED_NOREPLACE = 0x100000,
    EEXIST = 17, EINVAL = 22, PAGE_SHIFT = 12, PAGE_MASK = (1 << PAGE_SHIFT) - 1,
};
#define MAP_FAILED ((void *)-1)

extern int *__errno_location(void);

static long call6(long n, long a, long b, long c, long d, long e, long f) {
    long r;
    /* ebp carries the sixth argument. It goes on the stack first, while an
     * operand relative to esp still means what the compiler meant. */
    __asm__ volatile("pushl %7\n\tpush %%ebp\n\tmov 4(%%esp), %%ebp\n\tint $0x80\n\t"
                     "pop %%ebp\n\tadd $4, %%esp"
                     : "=a"(r)
                     : "0"(n), "b"(a), "c"(b), "d"(c), "S"(d), "D"(e), "g"(f)
                     : "memory");
    return r;
}

static long call3(long n, long a, long b, long c) { return call6(n, a, b, c, 0, 0, 0); }

static void *fail(long error) {
    *__errno_location() = (int)error;
    return MAP_FAILED;
}

static u32 hex(const char **p) {
    u32 v = 0;
    for (;; ++*p) {
        char c = **p;
        if (c >= '0' && c <= '9') v = v * 16 + (u32)(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + (u32)(c - 'a' + 10);
        else return v;
    }
}

/* Whether any mapping overlaps [start, end). Unknown counts as taken. */
static int taken(u32 start, u32 end) {
    static const char path[] = "/proc/self/maps";
    char buffer[4096];
    char line[256];
    unsigned used = 0;
    int overlap = 0;
    long fd = call3(SYS_open, (long)path, O_RDONLY, 0);
    if (fd < 0) return 1;
    for (;;) {
        long got = call3(SYS_read, fd, (long)buffer, sizeof buffer);
        if (got < 0) { overlap = 1; break; }
        if (got == 0) break;
        for (long i = 0; i < got && !overlap; ++i) {
            char c = buffer[i];
            if (c != '\n') {
                if (used < sizeof line - 1) line[used++] = c;
                continue;
            }
            line[used] = 0;
            used = 0;
            const char *p = line;
            u32 from = hex(&p);
            if (*p++ != '-') continue;
            u32 to = hex(&p);
            if (from < end && start < to) overlap = 1;
        }
        if (overlap) break;
    }
    call3(SYS_close, fd, 0, 0);
    return overlap;
}

static long mmap2(u32 addr, u32 length, int prot, int flags, int fd, unsigned long long offset) {
    return call6(SYS_mmap2, (long)addr, (long)length, prot, flags, fd, (long)(offset >> PAGE_SHIFT));
}

static int failed(long r) { return r < 0 && r > -4096; }

static void *map(void *addr, u32 length, int prot, int flags, int fd, unsigned long long offset) {
    if (offset & PAGE_MASK) return fail(EINVAL);
    if (!(flags & MAP_FIXED_NOREPLACE)) {
        long r = mmap2((u32)addr, length, prot, flags, fd, offset);
        return failed(r) ? fail(-r) : (void *)r;
    }
    u32 start = (u32)addr;
    if (length == 0 || (start & PAGE_MASK) || start + length < start) return fail(EINVAL);
    if (taken(start, start + length)) return fail(EEXIST);
    long r = mmap2(start, length, prot, flags & ~(MAP_FIXED_NOREPLACE | MAP_FIXED), fd, offset);
    if (failed(r)) return fail(-r);
    if ((u32)r != start) {
        call3(SYS_munmap, r, (long)length, 0);
        return fail(EEXIST);
    }
    return (void *)r;
}

__attribute__((visibility("default"))) void *mmap(void *addr, u32 length, int prot, int flags, int fd, long offset) {
    return map(addr, length, prot, flags, fd, (unsigned long long)(u32)offset);
}

__attribute__((visibility("default"))) void *mmap64(void *addr, u32 length, int prot, int flags, int fd, long long offset) {
    return map(addr, length, prot, flags, fd, (unsigned long long)offset);
}
