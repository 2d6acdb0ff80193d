#!/usr/bin/python3
"""Runs a command where new user namespaces are refused, as in a chroot, most containers and on
hardened kernels: unshare(2) and clone(2) asking for CLONE_NEWUSER fail with EPERM (clone3, whose
flags a filter cannot read, with ENOSYS, so the C library falls back to clone).

    no_user_namespaces.py CMD...
"""

import ctypes
import os
import platform
import struct
import sys

CLONE_NEWUSER = 0x10000000
# (audit arch, unshare, clone, clone3) per machine
SYSCALLS = {
    "x86_64": (0xC000003E, 272, 56, 435),
    "aarch64": (0xC00000B7, 97, 220, 435),
}
PR_SET_NO_NEW_PRIVS = 38
PR_SET_SECCOMP = 22
SECCOMP_MODE_FILTER = 2
SECCOMP_RET_ALLOW = 0x7FFF0000
SECCOMP_RET_ERRNO = 0x00050000
EPERM, ENOSYS = 1, 38
# BPF opcodes
LD_W_ABS = 0x20
JEQ_K = 0x15
JSET_K = 0x45
RET_K = 0x06


def instruction(code, jt, jf, k):
    return struct.pack("HBBI", code, jt, jf, k)


def refuse_user_namespaces():
    machine = platform.machine()
    if machine not in SYSCALLS:
        sys.exit("no_user_namespaces.py: no filter for %s" % machine)
    arch, unshare, clone, clone3 = SYSCALLS[machine]
    # struct seccomp_data: nr at 0, arch at 4, the low half of args[0] at 16 (little endian).
    program = [
        instruction(LD_W_ABS, 0, 0, 4),
        instruction(JEQ_K, 1, 0, arch),
        instruction(RET_K, 0, 0, SECCOMP_RET_ALLOW),
        instruction(LD_W_ABS, 0, 0, 0),
        instruction(JEQ_K, 0, 1, clone3),
        instruction(RET_K, 0, 0, SECCOMP_RET_ERRNO | ENOSYS),
        instruction(JEQ_K, 2, 0, unshare),
        instruction(JEQ_K, 1, 0, clone),
        instruction(RET_K, 0, 0, SECCOMP_RET_ALLOW),
        instruction(LD_W_ABS, 0, 0, 16),
        instruction(JSET_K, 0, 1, CLONE_NEWUSER),
        instruction(RET_K, 0, 0, SECCOMP_RET_ERRNO | EPERM),
        instruction(RET_K, 0, 0, SECCOMP_RET_ALLOW),
    ]
    code = b"".join(program)
    buffer = ctypes.create_string_buffer(code, len(code))

    class SockFprog(ctypes.Structure):
        _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_void_p)]

    fprog = SockFprog(len(program), ctypes.cast(buffer, ctypes.c_void_p))
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    if libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 or \
            libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.addressof(fprog), 0, 0) != 0:
        sys.exit("no_user_namespaces.py: the filter was refused: %s" % os.strerror(ctypes.get_errno()))


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: no_user_namespaces.py CMD...")
    refuse_user_namespaces()
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
