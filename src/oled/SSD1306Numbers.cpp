// Number output through the text cursor.
#include <cmath>
#include <cfloat>

#include "oled/SSD1306Drawing.h"

int printNumber(unsigned long n, uint8_t base) {
    // Bases below 2 become 10 and bases above 36 become 36; digits past 9 are capital letters, so
    // 255 in base 16 gives "FF".
    if (base < 2) {
        base = 10;
    }
    if (base > 36) {
        base = 36;
    }
    // Room for one binary digit per bit plus the NUL; digits are filled in backwards from the end,
    // and the do-while makes 0 print as "0".
    char buf[8 * sizeof(unsigned long) + 1];
    char* p = &buf[sizeof(buf) - 1];
    *p = '\0';
    do {
        unsigned long d = n % base;
        n /= base;
        *--p = char(d < 10 ? '0' + d : 'A' + d - 10);
    } while (n);
    return print_str(p);
}

int printNumber_UL(unsigned long n, int base) {
    return base == 0 ? oled_write(uint8_t(n)) : printNumber(n, uint8_t(base));
}

int printNumber_UI(unsigned int n, int base) {
    return printNumber(n, uint8_t(base));
}

int printNumber_UC(unsigned char n, int base) {
    return printNumber(n, uint8_t(base));
}

int printNumber_L(long n, int base) {
    if (base == 0) {
        return oled_write(uint8_t(n));
    }
    // Only base 10 gets a sign; 0UL - n gives the magnitude even for the most negative long, and
    // other bases print the two's-complement bits.
    if (base == 10 && n < 0) {
        int t = oled_write('-');
        return t + printNumber(0UL - (unsigned long)n, 10);
    }
    return printNumber((unsigned long)n, uint8_t(base));
}

int printNumber_I(int n, int base) {
    // A negative int outside base 10 prints at int width, so -1 in base 16 is "FFFFFFFF" with a
    // 32-bit int, not the wider unsigned long.
    if (base != 10 && base != 0 && n < 0) {
        return printNumber((unsigned int)n, uint8_t(base));
    }
    return printNumber_L(n, base);
}

int printNumber_UL_ln(unsigned long n, int base) {
    int t = printNumber_UL(n, base);
    return t + println();
}

int printNumber_UI_ln(unsigned int n, int base) {
    int t = printNumber_UI(n, base);
    return t + println();
}

int printNumber_UC_ln(unsigned char n, int base) {
    int t = printNumber_UC(n, base);
    return t + println();
}

int printNumber_L_ln(long n, int base) {
    int t = printNumber_L(n, base);
    return t + println();
}

int printNumber_I_ln(int n, int base) {
    int t = printNumber_I(n, base);
    return t + println();
}

int printFloat(double value, uint8_t digits) {
    if (std::isnan(value)) {
        return print_str("nan");
    }
    if (std::isinf(value) || std::fabs(value) > DBL_MAX) {
        return print_str("inf");
    }
    if (value > 4294967040.0 || value < -4294967040.0) {
        return print_str("ovf");
    }
    int n = 0;
    if (value < 0.0) {
        n += oled_write('-');
        value = -value;
    }
    // Half a unit of the last printed digit is added before truncation: 1.996 with 2 digits
    // becomes 2.001 and prints "2.00".
    double rounding = 0.5;
    for (uint8_t i = 0; i < digits; i++) {
        rounding /= 10.0;
    }
    value += rounding;
    unsigned long whole = (unsigned long)value;
    double rest = value - double(whole);
    n += printNumber(whole, 10);
    if (digits > 0) {
        n += oled_write('.');
    }
    // Each pass shifts the next fractional digit above the point and removes it from the
    // remainder.
    while (digits-- > 0) {
        rest *= 10.0;
        unsigned d = unsigned(rest);
        n += printNumber(d, 10);
        rest -= d;
    }
    return n;
}

int printFloat_ln(double value, uint8_t digits) {
    int t = printFloat(value, digits);
    return t + println();
}
