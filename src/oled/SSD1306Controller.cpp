// Controller start-up, frame transfer and scrolling for the three command sets.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "oled/I2CHelpers.h"
#include "oled/SSD1306Drawing.h"

namespace {

// Each command byte goes out in its own write behind the control byte 0x00.
int sendCommand(uint8_t command) {
    // A result of 2 counts the control byte and the command; any other count is a failure,
    // returned as 1.
    return i2c_write_register(I2C_DEV_2.fd, 0x00, command) == 2 ? 0 : 1;
}

int sendCommands(std::initializer_list<uint8_t> commands) {
    for (uint8_t c : commands) {
        // Stops at the first failure; the bytes sent before it stay sent.
        if (sendCommand(c) != 0) {
            return 1;
        }
    }
    return 0;
}

// 0x40 and count buffer bytes in one write that must go out whole.
int sendData(const uint8_t* data, int count) {
    chunk[0] = 0x40;
    memcpy(chunk + 1, data, count);
    int rc = i2c_multiple_writes(I2C_DEV_2.fd, count + 1, chunk);
    memset(chunk, 0, sizeof(chunk));
    return rc == count + 1 ? 0 : 1;
}

int displaySSD1306() {
    if (Init_Col_PG_addrs(0, LED_DISPLAY_WIDTH - 1, 0, 7) != 0) {
        return 1;
    }
    // A 128-by-64 panel gives 1024 bytes, sent as eight 128-byte writes; a 32-row panel gives
    // four. The last write is shorter when the total is not a multiple of 128.
    int total = _width * _height / 8;
    for (int sent = 0, writes = 0; sent < total && writes < 1024; sent += 128, writes++) {
        int n = total - sent < 128 ? total - sent : 128;
        if (sendData(screen + sent, n) != 0) {
            return 1;
        }
    }
    return 0;
}

int displaySH1106() {
    if (Init_Col_PG_addrs(0, LED_DISPLAY_WIDTH - 1, 0, 7) != 0 || sendCommands({0x00, 0x10, 0x40}) != 0) {
        return 1;
    }
    const uint8_t* data = screen;
    for (uint8_t page = 0xB0; page <= 0xB7; page++) {
        // The panel's RAM is 132 columns wide with the glass starting at column 2.
        if (sendCommands({page, 0x02, 0x10}) != 0) {
            return 1;
        }
        // Eight 16-byte writes fill one 128-column page, and the eight pages take the whole
        // 1024-byte buffer.
        for (int i = 0; i < 8; i++, data += 16) {
            if (sendData(data, 16) != 0) {
                return 1;
            }
        }
    }
    return 0;
}

int displaySSD1327() {
    const uint8_t window[6] = {0x15, 0x00, 0x7F, 0x75, 0x00, 0x7F};
    for (int i = 0; i < 6; i++) {
        if (sendCommand(window[i]) != 0) {
            // Prints the 1-based position of the window byte that failed.
            printf("%d", i + 1);
            return 1;
        }
    }
    // The division by 2 gives half a byte per pixel: 128 by 128 makes 8192 bytes in 64 writes of
    // 128, so the write cap is not reached at that size.
    int total = LED_DISPLAY_WIDTH * LED_DISPLAY_HEIGHT / 2;
    for (int sent = 0, writes = 0; sent < total && writes < 8192; sent += 128, writes++) {
        int n = total - sent < 128 ? total - sent : 128;
        if (sendData(screen + sent, n) != 0) {
            printf("Chunk written to RAM - Failed\r");
            return 1;
        }
    }
    return 0;
}

}  // namespace

int Init_Col_PG_addrs(uint8_t colStart, uint8_t colEnd, uint8_t pageStart, uint8_t pageEnd) {
    // Each range is sent as a command byte followed by its start and end, with one write per byte.
    return sendCommands({0x21, colStart, colEnd, 0x22, pageStart, pageEnd});
}

int display_Init_seq() {
    const uint8_t h = uint8_t(LED_DISPLAY_HEIGHT);
    int rc = 0;
    // LED_DISPLAY_TYPE picks the start-up bytes. Types 1 and 2 have their own lists, and any other
    // value uses the default list. Type 1 and the default list carry the height as h - 1.
    switch (LED_DISPLAY_TYPE) {
    case 1:
        rc = sendCommands({0xAE, 0xA8, uint8_t(h - 1), 0x02, 0x10, 0xD3, 0x00, 0x40, 0xB0, 0xA1, 0xA6, 0xAD, 0x8B,
                           0x30, 0xC8, 0xD5, 0x80, 0xD9, 0x1F, 0xDA, 0x12, 0xDB, 0x40});
        break;
    case 2:
        rc = sendCommands({0xAE, 0x15, 0x00, 0x7F, 0x75, 0x00, 0x7F, 0x81, 0x80, 0xA0, 0x51, 0xA1, 0x00, 0xA2, 0x00,
                           0xA4, 0xA8, 0x7F, 0xB1, 0xF1, 0xB3, 0x00, 0xAB, 0x01, 0xB6, 0x0F, 0xBE, 0x0F, 0xBC, 0x08,
                           0xD5, 0x62, 0xFD, 0x12, 0xB9});
        break;
    default:
        rc = sendCommands({0xAE, 0xA8, uint8_t(h - 1), 0xD5, 0x80, 0xD3, 0x00, 0x40, 0x8D, 0x14, 0x20, 0x00, 0xA1,
                           0xC8, 0xDA, uint8_t(h == 32 ? 0x02 : 0x12), 0xD9, 0xF1, 0xDB, 0x40, 0xA4, 0xA6});
        break;
    }
    if (rc != 0) {
        return 1;
    }
    // 32-row panels get 0x8F; otherwise type 0 gets 0xCF and the other types 0x80. It is sent
    // after the list, followed by the byte stopscroll sends and then one last byte.
    uint8_t contrast = h == 32 ? 0x8F : (LED_DISPLAY_TYPE == 0 ? 0xCF : 0x80);
    return sendCommands({0x81, contrast, 0x2E, 0xAF});
}

int Display() {
    // Uses the same dispatch on LED_DISPLAY_TYPE as display_Init_seq.
    switch (LED_DISPLAY_TYPE) {
    case 1:
        return displaySH1106();
    case 2:
        return displaySSD1327();
    default:
        return displaySSD1306();
    }
}

int startscrollright(uint8_t start, uint8_t stop) {
    return sendCommands({0x26, 0x00, start, 0x00, stop, 0x00, 0xFF, 0x2F});
}

int startscrollleft(uint8_t start, uint8_t stop) {
    return sendCommands({0x27, 0x00, start, 0x00, stop, 0x00, 0xFF, 0x2F});
}

int startscrolldiagright(uint8_t start, uint8_t stop) {
    // The diagonal forms send an extra block carrying LED_DISPLAY_HEIGHT before the scroll bytes.
    return sendCommands({0xA3, 0x00, uint8_t(LED_DISPLAY_HEIGHT), 0x29, 0x00, start, 0x00, stop, 0x01, 0x2F});
}

int startscrolldiagleft(uint8_t start, uint8_t stop) {
    return sendCommands({0xA3, 0x00, uint8_t(LED_DISPLAY_HEIGHT), 0x2A, 0x00, start, 0x00, stop, 0x01, 0x2F});
}

int stopscroll() {
    return sendCommand(0x2E);
}

int invertDisplay(bool on) {
    int rc = sendCommand(on ? 0xA7 : 0xA6);
    // The result ends in a carriage return, not a newline, so successive reports overwrite one
    // terminal line.
    printf("%s\r", on ? (rc == 0 ? "Display Inverted - Passed" : "Display Inverted - Failed")
                      : (rc == 0 ? "Display Normal - Passed" : "Display Normal - Failed"));
    return rc;
}
