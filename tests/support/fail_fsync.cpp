// Preloaded into a program (LD_PRELOAD) by the tests of a disk that cannot
// keep what it was given: every fsync and fdatasync fails with EIO.
#include <cerrno>

extern "C" int fsync(int) {
    errno = EIO;
    return -1;
}

extern "C" int fdatasync(int) {
    errno = EIO;
    return -1;
}
