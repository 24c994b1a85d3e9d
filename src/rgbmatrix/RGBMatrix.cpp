/*
 * Creates the single matrix, drives its pins and hands frames between the caller and the refresh
 * thread. CreateFromOptions checks the options and mapping, claims the process-wide slot, sets up
 * the wiring, makes the first canvas and turns its pixel table into the visible one, then starts
 * GPIO and the refresh thread when asked to. RefreshLoop scans the active canvas, and after each
 * full scan, under mutex_, takes the canvas a swap call left in next_. Each refusal leaves a
 * one-line reason in the calling thread's tProblem.
 */
#include "RGBMatrix.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "Framebuffer.h"
#include "HardwareMapping.h"

namespace rgb_matrix {

using internal::Framebuffer;

namespace {
// The pins and row addressing are process-wide: one matrix at a time.
std::atomic<bool> sMatrixExists{false};
// One per thread, so a failed creation on one thread never shows another thread's reason.
thread_local std::string tProblem;

RGBMatrix* Refuse(const std::string& why) {
    tProblem = why;
    return nullptr;
}

// Prints the lines of `lines` to standard error as they are, keeps them as one line.
RGBMatrix* RefuseWithLines(const std::string& what, std::string lines) {
    fprintf(stderr, "%s", lines.c_str());
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    // Trailing newlines are dropped and inner ones become blanks: "a\nb\n" with what "x" keeps "x:
    // a b".
    for (char& c : lines) c = c == '\n' ? ' ' : c;
    return Refuse(what + ": " + lines);
}
}  // namespace

const std::string& RGBMatrix::CreationProblem() { return tProblem; }

// Each canvas method forwards to the Framebuffer the canvas owns; CopyFrom copies from the other
// canvas's Framebuffer into its own.
FrameCanvas::FrameCanvas(Framebuffer* frame) : frame_(frame) {}
FrameCanvas::~FrameCanvas() = default;
int FrameCanvas::width() const { return frame_->width(); }
int FrameCanvas::height() const { return frame_->height(); }
void FrameCanvas::SetPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b) { frame_->SetPixel(x, y, r, g, b); }
void FrameCanvas::Clear() { frame_->Clear(); }
void FrameCanvas::Fill(uint8_t r, uint8_t g, uint8_t b) { frame_->Fill(r, g, b); }
bool FrameCanvas::SetPWMBits(uint8_t value) { return frame_->SetPWMBits(value); }
uint8_t FrameCanvas::pwmbits() const { return frame_->pwmbits(); }
void FrameCanvas::SetBrightness(uint8_t brightness) { frame_->SetBrightness(brightness); }
uint8_t FrameCanvas::brightness() const { return frame_->brightness(); }
void FrameCanvas::Serialize(const char** data, size_t* len) const { frame_->Serialize(data, len); }
bool FrameCanvas::Deserialize(const char* data, size_t len) { return frame_->Deserialize(data, len); }
void FrameCanvas::CopyFrom(const FrameCanvas& other) { frame_->CopyFrom(other.frame_.get()); }

RGBMatrix::RGBMatrix(const Options& options, const RuntimeOptions& runtime, const PixelMapperChain& mapping)
    : options_(options),
      runtime_(runtime),
      driver_rows_(mapping.driver_rows()),
      driver_width_(mapping.matrix_width()),
      width_(mapping.width()),
      height_(mapping.height()) {}

RGBMatrix* RGBMatrix::CreateFromOptions(const Options& options, const RuntimeOptions& runtime) {
    return CreateFromOptions(options, runtime, nullptr);
}

RGBMatrix* RGBMatrix::CreateFromOptions(const Options& options, const RuntimeOptions& runtime,
                                        GPIORegisters* registers) {
    tProblem.clear();
    std::string err;
    if (!options.Validate(&err)) return RefuseWithLines("invalid panel options", err);
    PixelMapperChain mapping;
    if (!mapping.Init(options, &err)) return RefuseWithLines("invalid panel mapping", err);
    // Before the class-wide wiring is touched: a running matrix's refresh thread reads it.
    if (sMatrixExists.exchange(true)) {
        fprintf(stderr, "Only one LED panel matrix can run at a time.\n");
        return Refuse("another LED panel matrix is running");
    }
    if (!Framebuffer::InitHardwareMapping(options.hardware_mapping.c_str())) {
        // From here on every refusal gives the slot back, or no matrix could be made again in this
        // process.
        sMatrixExists = false;
        return Refuse("there is no GPIO mapping named '" + options.hardware_mapping + "'");
    }
    if (!Framebuffer::CheckGeometry(mapping.driver_rows(), options.parallel)) {
        sMatrixExists = false;
        return Refuse("the " + std::string(Framebuffer::hardware_mapping()->name) + " GPIO mapping cannot drive " +
                      std::to_string(options.parallel) + " parallel chains");
    }
    RGBMatrix* matrix = new RGBMatrix(options, runtime, mapping);
    // ApplyPixelMapping copies from the driver-sized table the first canvas leaves in
    // shared_mapper_, so that canvas must be made first.
    matrix->active_ = matrix->CreateFrameCanvas();
    matrix->ApplyPixelMapping(mapping);
    if (runtime.do_gpio_init && !matrix->StartGPIO(registers)) {
        delete matrix;
        return nullptr;
    }
    return matrix;
}

bool RGBMatrix::StartGPIO(GPIORegisters* registers) {
    if (registers) {
        io_.Init(runtime_.gpio_slowdown, registers);
    } else {
        std::string problem;
        if (!io_.Init(runtime_.gpio_slowdown, &problem)) {
            while (!problem.empty() && problem.back() == '\n') problem.pop_back();
            fprintf(stderr, "Cannot drive LED panels without the Raspberry Pi's GPIO registers: %s\n", problem.c_str());
            tProblem = "no GPIO registers (" + problem + ")";
            return false;
        }
    }
    if (!Framebuffer::InitGPIO(&io_, driver_rows_, options_.parallel, !options_.disable_hardware_pulsing,
                               options_.pwm_lsb_nanoseconds, options_.pwm_dither_bits, options_.row_address_type)) {
        tProblem = "the panels' GPIO pins could not be claimed";
        return false;
    }
    Framebuffer::InitializePanels(&io_, options_.panel_type.c_str(), driver_width_);
    // running_ is set before the thread starts, so the loop's first check already sees a running
    // matrix.
    running_ = true;
    refresh_ = std::thread(&RGBMatrix::RefreshLoop, this);
    return true;
}

RGBMatrix::~RGBMatrix() {
    {
        // running_ changes under mutex_ so the refresh loop and a SwapOnVSync waiter see the stop
        // consistently; notify_all then wakes that waiter.
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    swapped_.notify_all();
    // Joinable only when StartGPIO got as far as starting the thread, so only then are the pins
    // darkened and released.
    if (refresh_.joinable()) {
        refresh_.join();
        // Leave the panels dark rather than lit with the last row.
        io_.SetBits(Framebuffer::hardware_mapping()->output_enable);
        Framebuffer::ReleaseGPIO();
    }
    // Canvases go before shared_mapper_, whose address their framebuffers were given; the slot is
    // returned last, once nothing of this matrix runs.
    for (FrameCanvas* c : canvases_) delete c;
    delete shared_mapper_;
    sMatrixExists = false;
}

FrameCanvas* RGBMatrix::CreateFrameCanvas() {
    Framebuffer* frame = new Framebuffer(driver_rows_, driver_width_, options_.parallel, options_.scan_mode,
                                         options_.led_rgb_sequence.c_str(), options_.inverse_colors, &shared_mapper_);
    frame->SetPWMBits((uint8_t)options_.pwm_bits);
    frame->SetBrightness((uint8_t)options_.brightness);
    FrameCanvas* canvas = new FrameCanvas(frame);
    canvases_.push_back(canvas);
    return canvas;
}

void RGBMatrix::ApplyPixelMapping(const PixelMapperChain& mapping) {
    // With no mapper the driver's table already has the visible size and stays.
    if (mapping.empty()) return;
    internal::PixelDesignatorMap* driver = shared_mapper_;
    // Entries are copied once: visible pixel (x, y) takes the designator of driver pixel (mx, my),
    // so drawing at (x, y) writes where the mapped pixel is scanned.
    auto* visible = new internal::PixelDesignatorMap(width_, height_, driver->GetFillColorBits());
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            int mx, my;
            mapping.MapVisibleToMatrix(x, y, &mx, &my);
            // The chain has checked that every visible pixel lands inside the driver's matrix.
            *visible->get(x, y) = *driver->get(mx, my);
        }
    }
    shared_mapper_ = visible;
    delete driver;
}

FrameCanvas* RGBMatrix::showNow(FrameCanvas* other) {
    FrameCanvas* previous = active_;
    active_ = other;
    return previous;
}

FrameCanvas* RGBMatrix::SwapOnVSync(FrameCanvas* other, unsigned framerate_fraction) {
    if (other == nullptr) return nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) {
        return showNow(other);
    }
    next_ = other;
    // A fraction of 0 is taken as 1, the next full scan.
    next_fraction_ = framerate_fraction < 1 ? 1 : framerate_fraction;
    swapped_.wait(lock, [this] { return next_ == nullptr || !running_; });
    // The caller now holds previous_; clearing released_ keeps a later no-wait swap from handing
    // out the same canvas.
    released_ = nullptr;
    return previous_;
}

FrameCanvas* RGBMatrix::SwapOnVSyncNoWait(FrameCanvas* other) {
    if (other == nullptr) return nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) {
        return showNow(other);
    }
    // A canvas no scan has taken yet is dropped and reused; otherwise released_ is handed out once
    // and cleared.
    FrameCanvas* free = next_;
    if (!free) {
        free = released_;
        released_ = nullptr;
    }
    next_ = other;
    next_fraction_ = 1;
    // Unlocked before CreateFrameCanvas so the allocation never holds up the refresh thread's
    // swap.
    lock.unlock();
    return free ? free : CreateFrameCanvas();
}

uint64_t RGBMatrix::scan_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scans_;
}

void RGBMatrix::RefreshLoop() {
    using Clock = std::chrono::steady_clock;
    // A limit of 100 Hz gives 10,000,000 ns, so each scan starts at least 10 ms after the one
    // before; 0 or less means no limit.
    const auto min_period = options_.limit_refresh_rate_hz > 0
                                ? std::chrono::nanoseconds(1000000000 / options_.limit_refresh_rate_hz)
                                : std::chrono::nanoseconds(0);
    auto stats_start = Clock::now();
    uint64_t stats_scans = 0;
    FrameCanvas* canvas;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        canvas = active_;
    }
    for (;;) {
        const auto start = Clock::now();
        // Scanned without mutex_, so swap calls can queue the next canvas meanwhile; the active
        // canvas changes only between full scans.
        canvas->framebuffer()->DumpToMatrix(&io_, 0);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++scans_;
            ++scans_of_active_;
            // On stop, a canvas still waiting is scanned once more: the last frame handed
            // over reaches the panels.
            const bool swap = next_ && (scans_of_active_ >= next_fraction_ || !running_);
            // scans_of_active_ counts full scans of the active canvas: with fraction 3 a waiting
            // canvas is taken after the third; previous_ serves SwapOnVSync, released_ the no-wait
            // swap.
            if (swap) {
                previous_ = active_;
                released_ = active_;
                active_ = next_;
                next_ = nullptr;
                scans_of_active_ = 0;
                swapped_.notify_all();
            }
            // The loop ends only once nothing waits, so a stop costs at most one extra scan.
            if (!running_ && !swap) break;
            canvas = active_;
        }
        if (options_.show_refresh_rate && ++stats_scans == 100) {
            const double secs = std::chrono::duration<double>(Clock::now() - stats_start).count();
            fprintf(stderr, "%.1fHz\n", stats_scans / secs);
            stats_scans = 0;
            stats_start = Clock::now();
        }
        // sleep_until a time already past returns at once, so a slow scan is not delayed further.
        if (min_period.count() > 0) std::this_thread::sleep_until(start + min_period);
    }
}

}  // namespace rgb_matrix
