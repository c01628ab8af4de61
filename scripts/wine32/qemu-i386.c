/* The interpreter registered for 32-bit x86 programs where the kernel runs
 * none itself. binfmt_misc (flag F, without P) calls it with the program's
 * path and the program's arguments; it hands them to QEMU with:
 *   -B 0   guest addresses are host addresses, as wineserver assumes when
 *          it reads a client's memory (QEMU's default base moves them);
 *   -E     the preload that gives MAP_FIXED_NOREPLACE its meaning. $LIB
 *          picks the 32-bit copy here and a harmless 64-bit twin in the
 *          64-bit programs that inherit the variable. */
#include <stdio.h>
#include <unistd.h>

#ifndef QEMU
#define QEMU "/usr/bin/qemu-i386-static"
#endif
#ifndef PRELOAD
#define PRELOAD "/usr/local/lib/kelvane-qemu/$LIB/kelvane-mapfix.so"
#endif

int main(int argc, char **argv) {
    char *args[argc + 6];
    int n = 0;
    args[n++] = "qemu-i386";
    args[n++] = "-B";
    args[n++] = "0";
    args[n++] = "-E";
    args[n++] = "LD_PRELOAD=" PRELOAD;
    for (int i = 1; i < argc; i++) args[n++] = argv[i];
    args[n] = NULL;
    execv(QEMU, args);
    perror(QEMU);
    return 127;
}
