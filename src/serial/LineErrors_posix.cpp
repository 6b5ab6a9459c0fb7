#include "serial/LineErrors.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

bool ReadDriverLineErrors(int port, LineErrorCounts& counts)
{
    serial_icounter_struct icount{};
    if (port < 0 || ::ioctl(port, TIOCGICOUNT, &icount) != 0)
        return false;
    counts.framing = static_cast<unsigned>(icount.frame);
    counts.parity = static_cast<unsigned>(icount.parity);
    // The UART's overrun and the tty buffer's: a character lost either way.
    counts.overrun = static_cast<unsigned>(icount.overrun) + static_cast<unsigned>(icount.buf_overrun);
    return true;
}
