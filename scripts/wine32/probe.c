/* A 32-bit program that only exits with 0: whether this kernel runs 32-bit
 * code at all. No C library: none need be installed for 32 bits. */
void _start(void) {
    __asm__ volatile("mov $1, %eax\n\txor %ebx, %ebx\n\tint $0x80");
}
