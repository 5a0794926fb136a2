/* Preloaded into wine and its wineserver for the serial tests.
 *
 * Modem-line ioctls (TIOCMGET, TIOCMBIS, TIOCMBIC, TIOCMSET) fail on a
 * pseudo-terminal, so EscapeCommFunction fails there under wine. When the real
 * call fails for one of those requests, the shim keeps the line state itself and
 * reports success. DTR and RTS requests are appended, one line each
 * ("<pid> DTR 1", "<pid> RTS 0"), to the file named by HARLUNE_LINE_LOG: a set or
 * clear request logs each line it names, a whole-state write (wine's way: read
 * all lines, write them back) logs the lines it changes.
 *
 * HARLUNE_REFUSE_SPEED names a standard line speed (38400): a terminal setting
 * with that output speed fails with EINVAL, the way a USB serial driver refuses
 * a rate it cannot make. wine sets every non-standard rate as 38400 on a pty,
 * and a pty itself takes any rate, so this is the one way to see SetCommState
 * fail under wine.
 *
 * HARLUNE_DENY_OPEN names a device path (symbolic links resolved): opening it
 * fails with EACCES, the way a port held by another program refuses an open.
 *
 * wine's 32-bit ntdll.so calls __ioctl_time64 on i386, everything else calls
 * ioctl: both are defined and pass on to the real functions found with
 * dlsym(RTLD_NEXT). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

typedef int (*IoctlFn)(int, unsigned long, void *);
typedef int (*OpenFn)(const char *, int, ...);
typedef int (*OpenAtFn)(int, const char *, int, ...);
typedef int (*TcsetattrFn)(int, int, const struct termios *);

/* TIOCM_* bits kept for ports whose driver keeps none. */
static int lineState;

static void *realSymbol(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

/* ---- line log ---------------------------------------------------------- */

static void appendLine(const char *line, int raised)
{
    const char *path = getenv("HARLUNE_LINE_LOG");
    if (!path || !*path) return;
    char text[64];
    int length = snprintf(text, sizeof text, "%ld %s %d\n", (long)getpid(), line, raised);
    OpenFn realOpen = (OpenFn)realSymbol("open");
    int out = realOpen ? realOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    if (out < 0) return;
    ssize_t written = write(out, text, (size_t)length);
    (void)written;
    close(out);
}

static void appendNamedLines(int bits, int raised)
{
    if (bits & TIOCM_DTR) appendLine("DTR", raised);
    if (bits & TIOCM_RTS) appendLine("RTS", raised);
}

static void appendChangedLines(int before, int after)
{
    int changed = before ^ after;
    if (changed & TIOCM_DTR) appendLine("DTR", (after & TIOCM_DTR) != 0);
    if (changed & TIOCM_RTS) appendLine("RTS", (after & TIOCM_RTS) != 0);
}

/* ---- modem-line requests ----------------------------------------------- */

static int isLineRequest(unsigned long request)
{
    return request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC ||
           request == TIOCMSET;
}

/* Carries out a line request on the shim's own state; 0, or -1 with errno. */
static int emulateLineRequest(unsigned long request, int *bits)
{
    if (!bits) {
        errno = EFAULT;
        return -1;
    }
    int before = lineState;
    switch (request) {
    case TIOCMGET: *bits = lineState; return 0;
    case TIOCMBIS: lineState |= *bits; appendNamedLines(*bits, 1); return 0;
    case TIOCMBIC: lineState &= ~*bits; appendNamedLines(*bits, 0); return 0;
    default: lineState = *bits; appendChangedLines(before, lineState); return 0;
    }
}

/* A line request that the driver served itself is logged the same way. */
static void noteServedLineRequest(unsigned long request, const int *bits)
{
    if (!bits) return;
    switch (request) {
    case TIOCMBIS: appendNamedLines(*bits, 1); break;
    case TIOCMBIC: appendNamedLines(*bits, 0); break;
    case TIOCMSET: appendChangedLines(lineState, *bits); lineState = *bits; break;
    default: break;
    }
}

static int lineAwareIoctl(const char *realName, int fd, unsigned long request, void *argument)
{
    IoctlFn real = (IoctlFn)realSymbol(realName);
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    int saved = errno;
    int result = real(fd, request, argument);
    if (!isLineRequest(request)) return result;
    if (result == 0) {
        noteServedLineRequest(request, argument);
        return 0;
    }
    errno = saved;
    return emulateLineRequest(request, argument);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    return lineAwareIoctl("ioctl", fd, request, argument);
}

int __ioctl_time64(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);
    return lineAwareIoctl("__ioctl_time64", fd, request, argument);
}

/* ---- refused opens ----------------------------------------------------- */

/* True when path (relative to directory, or absolute) is the denied device. */
static int isDenied(int directory, const char *path)
{
    const char *denied = getenv("HARLUNE_DENY_OPEN");
    if (!denied || !*denied || !path) return 0;
    char full[2 * PATH_MAX];
    if (path[0] == '/' || directory == AT_FDCWD) {
        snprintf(full, sizeof full, "%s", path);
    } else {
        char link[64];
        char base[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
        ssize_t length = readlink(link, base, sizeof base - 1);
        if (length <= 0) return 0;
        base[length] = 0;
        snprintf(full, sizeof full, "%s/%s", base, path);
    }
    char resolvedPath[PATH_MAX];
    char resolvedDenied[PATH_MAX];
    if (!realpath(full, resolvedPath) || !realpath(denied, resolvedDenied)) return 0;
    return strcmp(resolvedPath, resolvedDenied) == 0;
}

static mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

#define DEFINE_OPEN(name)                                                   \
    int name(const char *path, int flags, ...)                              \
    {                                                                       \
        va_list arguments;                                                  \
        va_start(arguments, flags);                                         \
        mode_t mode = modeArgument(flags, arguments);                       \
        va_end(arguments);                                                  \
        if (isDenied(AT_FDCWD, path)) {                                     \
            errno = EACCES;                                                 \
            return -1;                                                      \
        }                                                                   \
        OpenFn real = (OpenFn)realSymbol(#name);                            \
        return real ? real(path, flags, mode) : (errno = ENOSYS, -1);       \
    }

#define DEFINE_OPENAT(name)                                                 \
    int name(int directory, const char *path, int flags, ...)               \
    {                                                                       \
        va_list arguments;                                                  \
        va_start(arguments, flags);                                         \
        mode_t mode = modeArgument(flags, arguments);                       \
        va_end(arguments);                                                  \
        if (isDenied(directory, path)) {                                    \
            errno = EACCES;                                                 \
            return -1;                                                      \
        }                                                                   \
        OpenAtFn real = (OpenAtFn)realSymbol(#name);                        \
        return real ? real(directory, path, flags, mode) : (errno = ENOSYS, -1); \
    }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

/* ---- refused line speeds ----------------------------------------------- */

static speed_t speedConstant(unsigned long baud)
{
    static const struct { unsigned long baud; speed_t constant; } speeds[] = {
        {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200},
        {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    };
    for (size_t i = 0; i < sizeof speeds / sizeof speeds[0]; ++i)
        if (speeds[i].baud == baud) return speeds[i].constant;
    return (speed_t)-1;
}

int tcsetattr(int fd, int when, const struct termios *settings)
{
    const char *refused = getenv("HARLUNE_REFUSE_SPEED");
    if (refused && *refused && settings &&
        cfgetospeed(settings) == speedConstant(strtoul(refused, NULL, 10))) {
        errno = EINVAL;
        return -1;
    }
    TcsetattrFn real = (TcsetattrFn)realSymbol("tcsetattr");
    return real ? real(fd, when, settings) : (errno = ENOSYS, -1);
}
