#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GPIO.h"
#include "MatrixOptions.h"
#include "PixelMapperChain.h"

// The panel driver's matrix object: owns the GPIO pins, the frame canvases and the refresh
// thread that scans the front canvas out to the panels over and over. Drawing happens on a
// back canvas; SwapOnVSync hands it over between two scans, so a frame is never drawn while
// being scanned (double buffering).
//
// Only one matrix exists at a time in a process (the pins and the row addressing are
// process-wide); a second CreateFromOptions is refused until the first is deleted.
//
// Threads: create, draw, swap and delete from one thread (the caller's); the refresh thread
// is the matrix's own and stops in the destructor.

namespace rgb_matrix {

namespace internal {
class Framebuffer;
class PixelDesignatorMap;
}  // namespace internal

// One frame to draw on. Made and owned by the matrix; valid until the matrix is deleted.
class FrameCanvas {
public:
    int width() const;
    int height() const;
    // 8-bit colour; pixels outside the canvas are ignored.
    void SetPixel(int x, int y, uint8_t red, uint8_t green, uint8_t blue);
    void Clear();
    void Fill(uint8_t red, uint8_t green, uint8_t blue);

    bool SetPWMBits(uint8_t value);
    uint8_t pwmbits() const;
    void SetBrightness(uint8_t brightness);
    uint8_t brightness() const;

    // The canvas as bytes, and back (false for bytes of another size).
    void Serialize(const char** data, size_t* len) const;
    bool Deserialize(const char* data, size_t len);
    void CopyFrom(const FrameCanvas& other);

    internal::Framebuffer* framebuffer() { return frame_.get(); }

private:
    friend class RGBMatrix;
    explicit FrameCanvas(internal::Framebuffer* frame);
    ~FrameCanvas();

    std::unique_ptr<internal::Framebuffer> frame_;
};

class RGBMatrix {
public:
    using Options = RGBMatrixOptions;

    // A running matrix, or null with the reason on standard error: options that do not
    // validate, a pixel mapper or multiplexer that does not fit them (PixelMapperChain.h), an
    // unknown wiring, more chains than the wiring has, or no GPIO (not a Raspberry Pi, no
    // access to the registers). The multiplexer and mappers are built into the pixel table
    // here, once: canvases have the visible size and drawing stays a table lookup. With runtime.do_gpio_init false no pins are
    // touched and no refresh thread runs: canvases can still be drawn and swapped.
    static RGBMatrix* CreateFromOptions(const Options& options, const RuntimeOptions& runtime);
    // Same, writing the pins to `registers` (not owned; must outlive the matrix) instead of
    // the SoC's: for tests and benchmarks.
    static RGBMatrix* CreateFromOptions(const Options& options, const RuntimeOptions& runtime,
                                        GPIORegisters* registers);

    // Why the last CreateFromOptions of this thread returned null, in one line (empty after
    // a success): for callers that log elsewhere than standard error.
    static const std::string& CreationProblem();

    // Stops the refresh thread, darkens the panels and frees every canvas.
    virtual ~RGBMatrix();

    // A new blank canvas of the matrix's size, owned by the matrix.
    FrameCanvas* CreateFrameCanvas();
    // Shows `other` from the next full scan on (with framerate_fraction n, after n scans of
    // the current one), waits for that moment and returns the canvas shown before, which
    // is then free to draw on. A null `other` returns null at once.
    FrameCanvas* SwapOnVSync(FrameCanvas* other, unsigned framerate_fraction = 1);
    // The same hand-over without waiting, for a caller that must not block (the output
    // thread): `other` is shown from the next full scan on, replacing a canvas handed over
    // earlier that no scan has taken yet (that frame is dropped). Returns a canvas no scan
    // uses: the one replaced, else the one the last swap released, else a new one (the
    // first calls only; no more than four canvases come to exist this way). Use one kind of
    // swap per matrix. A null `other` returns null.
    FrameCanvas* SwapOnVSyncNoWait(FrameCanvas* other);

    // The visible size: the panels' size after the multiplexer and pixel mappers of the
    // options (equal to the chained panels when there are none).
    int width() const { return width_; }
    int height() const { return height_; }
    // Completed scans since start; for tests and the refresh-rate display.
    uint64_t scan_count() const;

private:
    RGBMatrix(const Options& options, const RuntimeOptions& runtime, const PixelMapperChain& mapping);
    // Replaces the designator table the first canvas built for the driver's matrix by one of
    // the visible size whose entries are those of the mapped pixels.
    void ApplyPixelMapping(const PixelMapperChain& mapping);
    bool StartGPIO(GPIORegisters* registers);
    // With no refresh thread a swap is immediate. Caller holds mutex_.
    FrameCanvas* showNow(FrameCanvas* other);
    void RefreshLoop();

    const Options options_;
    const RuntimeOptions runtime_;
    const int driver_rows_;   // rows of one panel as scanned
    const int driver_width_;  // columns of a chain as scanned
    const int width_;
    const int height_;
    GPIO io_;
    internal::PixelDesignatorMap* shared_mapper_ = nullptr;
    std::vector<FrameCanvas*> canvases_;

    mutable std::mutex mutex_;
    std::condition_variable swapped_;
    FrameCanvas* active_ = nullptr;    // scanned by the refresh thread
    FrameCanvas* next_ = nullptr;      // to become active at the next vsync
    FrameCanvas* previous_ = nullptr;  // what the last swap replaced
    FrameCanvas* released_ = nullptr;  // the same, until a no-wait swap hands it out
    unsigned next_fraction_ = 1;
    unsigned scans_of_active_ = 0;
    uint64_t scans_ = 0;
    bool running_ = false;
    std::thread refresh_;
};

}  // namespace rgb_matrix
