#pragma once

// Serial ports for outputs that talk to serial devices (DMX, Renard, pixel controllers):
// open and configure (speed, framing, exclusive use, speeds without a standard constant
// through the kernel's extended attributes), breaks and RTS. Descriptors are plain ints
// owned by the caller, who closes them with SerialClose. Any thread; no shared state.
//
// The implementation includes <asm/termbits.h> for the extended attributes, which cannot
// share a file with <termios.h>; callers include only this header.

// "/dev/ttyS1", 250000, "8N1" (data bits 5-8, parity N/O/E, stop bits 1/2), output true for
// read-write (else read-only). The descriptor, or -1 (logged). The arguments are checked
// first, and a refused call changes nothing; the UART's transmit pin (the pin named after
// the device, e.g. "ttyS1-tx") is switched to the UART once the port is configured.
int SerialOpen(const char* device, int baud, const char* mode, bool output = true);
// Drops unsent output and closes; -1 for a negative descriptor.
int SerialClose(int fd);
// Holds the line in break for `microseconds`; 0, or -1 when the port refuses (logged).
int SerialSendBreak(int fd, int microseconds);
// Clears RTS; 0, or -1 (logged "Error clearing RTS").
int SerialResetRTS(int fd);
// The speed constant for 9600, 19200, 57600, 115200, 230400, 1000000; else that of 38400.
int SerialGetBaudRate(int baud);
