// Page content as PDF operators, and the number format every operator argument goes through.
#include "canvas.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "document.hpp"

namespace pdf {

namespace {

// Writes `v` with at most `decimals` decimals, trailing zeros dropped; "-0" becomes "0".
void append_decimal(std::string& out, double v, int decimals) {
    if (!std::isfinite(v)) throw std::logic_error("PDF writer: number is not finite");
    // Fixed notation of the largest double needs 309 integer digits.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (ec != std::errc()) throw std::logic_error("PDF writer: cannot format number");
    char* first = buf;
    if (decimals > 0) {
        while (end[-1] == '0') --end;
        if (end[-1] == '.') --end;
    }
    if (end - first == 2 && first[0] == '-' && first[1] == '0') ++first;
    out.append(first, end);
}

// Rotation coefficients get more decimals than coordinates: they multiply lengths, and at
// 4 decimals a point 500 pt from the centre of rotation could be off by 0.025 pt.
constexpr int ROTATION_DECIMALS = 6;

void append_literal_string(std::string& out, std::string_view bytes) {
    out += '(';
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\r') {
            // A raw CR would be read back as a line end, i.e. LF.
            out += "\\r";
        } else if (b < 0x20) {
            out += '\\';
            out += static_cast<char>('0' + (b >> 6));
            out += static_cast<char>('0' + ((b >> 3) & 7));
            out += static_cast<char>('0' + (b & 7));
        } else {
            out += c;
        }
    }
    out += ')';
}

// The data holds no "EI" that a reader scanning for the end of the image could stop at.
bool safe_inline_data(std::string_view data) {
    return data.find("EI") == std::string_view::npos;
}

}  // namespace

std::string format_number(double v) {
    std::string s;
    append_number(s, v);
    return s;
}

void append_number(std::string& out, double v) { append_decimal(out, v, 4); }

Document& Canvas::document() {
    if (document_ == nullptr) throw std::logic_error("PDF writer: canvas belongs to no document");
    return *document_;
}

void Canvas::set_font(Font f, double size_pt) {
    font_ = f;
    font_size_pt_ = size_pt;
}

void Canvas::ensure_font() {
    fonts_used_[font_ == Font::HelveticaBold ? 1 : 0] = true;
    ops_ += font_ == Font::HelveticaBold ? "/F2 " : "/F1 ";
    append_number(ops_, font_size_pt_);
    ops_ += " Tf ";
}

void Canvas::show_text(double x_pt, double y_pt, std::string_view winansi) {
    // An empty text is still written: the font it selects is part of the page's record of what
    // was drawn where, and it costs a dozen bytes before compression.
    // Each text object sets its own font: text state survives BT/ET but not Q, and restating
    // it costs a few bytes before compression.
    ops_ += "BT ";
    ensure_font();
    append_number(ops_, x_pt);
    ops_ += ' ';
    append_number(ops_, y_pt);
    ops_ += " Td ";
    append_literal_string(ops_, winansi);
    ops_ += " Tj ET\n";
}

void Canvas::save_state() {
    ops_ += "q\n";
    ++open_states_;
}

void Canvas::restore_state() {
    if (open_states_ == 0) throw std::logic_error("PDF writer: restore_state without save_state");
    ops_ += "Q\n";
    --open_states_;
}

void Canvas::translate(double dx_pt, double dy_pt) {
    ops_ += "1 0 0 1 ";
    append_number(ops_, dx_pt);
    ops_ += ' ';
    append_number(ops_, dy_pt);
    ops_ += " cm\n";
}

void Canvas::rotate(double angle_deg) {
    double c = 0, s = 0;
    const double turn = std::fmod(angle_deg, 360.0);
    if (std::fmod(turn, 90.0) == 0.0) {
        // Right angles exactly, without the 6e-17 of cos(pi/2).
        static constexpr double COS[4] = {1, 0, -1, 0}, SIN[4] = {0, 1, 0, -1};
        const auto quarter = static_cast<std::size_t>((static_cast<int>(turn / 90.0) + 4) % 4);
        c = COS[quarter];
        s = SIN[quarter];
    } else {
        const double rad = turn * (std::acos(-1.0) / 180.0);
        c = std::cos(rad);
        s = std::sin(rad);
    }
    append_decimal(ops_, c, ROTATION_DECIMALS);
    ops_ += ' ';
    append_decimal(ops_, s, ROTATION_DECIMALS);
    ops_ += ' ';
    append_decimal(ops_, -s, ROTATION_DECIMALS);
    ops_ += ' ';
    append_decimal(ops_, c, ROTATION_DECIMALS);
    ops_ += " 0 0 cm\n";
}

void Canvas::set_fill_gray(double gray) {
    append_number(ops_, gray);
    ops_ += " g\n";
}

void Canvas::fill_rect(double x_pt, double y_pt, double w_pt, double h_pt) {
    append_number(ops_, x_pt);
    ops_ += ' ';
    append_number(ops_, y_pt);
    ops_ += ' ';
    append_number(ops_, w_pt);
    ops_ += ' ';
    append_number(ops_, h_pt);
    ops_ += " re f\n";
}

namespace {

// "q w 0 0 h x y cm": maps the unit square onto the rectangle.
void append_image_matrix(std::string& out, double x_pt, double y_pt, double w_pt, double h_pt) {
    out += "q ";
    append_number(out, w_pt);
    out += " 0 0 ";
    append_number(out, h_pt);
    out += ' ';
    append_number(out, x_pt);
    out += ' ';
    append_number(out, y_pt);
    out += " cm";
}

}  // namespace

void Canvas::draw_image(ImageId image, double x_pt, double y_pt, double w_pt, double h_pt) {
    if (image.object == 0) throw std::logic_error("PDF writer: draw_image of an unset image");
    images_.insert(image.object);
    append_image_matrix(ops_, x_pt, y_pt, w_pt, h_pt);
    ops_ += " /Im";
    ops_ += std::to_string(image.object);
    ops_ += " Do Q\n";
}

void Canvas::draw_inline_gray(const std::uint8_t* pixels, int width_px, int height_px,
                              double x_pt, double y_pt, double w_pt, double h_pt,
                              bool interpolate) {
    if (width_px <= 0 || height_px <= 0 || pixels == nullptr) {
        throw std::logic_error("PDF writer: inline image without pixels");
    }
    const std::string_view data(reinterpret_cast<const char*>(pixels),
                                static_cast<std::size_t>(width_px) *
                                    static_cast<std::size_t>(height_px));
    append_image_matrix(ops_, x_pt, y_pt, w_pt, h_pt);
    ops_ += "\nBI /W ";
    ops_ += std::to_string(width_px);
    ops_ += " /H ";
    ops_ += std::to_string(height_px);
    ops_ += " /CS /G /BPC 8";
    // Stated even when false, the default: a viewer must not smooth the edges of QR modules.
    ops_ += interpolate ? " /I true" : " /I false";
    // Raw bytes are compressed with the rest of the page. Data that holds "EI" goes as hex,
    // which cannot, so that no reader takes it for the end of the image.
    const bool raw = safe_inline_data(data);
    if (!raw) ops_ += " /F /AHx";
    ops_ += " ID ";
    if (raw) {
        ops_ += data;
    } else {
        static constexpr char HEX[] = "0123456789ABCDEF";
        for (char c : data) {
            const auto b = static_cast<unsigned char>(c);
            ops_ += HEX[b >> 4];
            ops_ += HEX[b & 15];
        }
        ops_ += '>';
    }
    ops_ += "\nEI Q\n";
}

void Canvas::reset() {
    ops_.clear();
    images_.clear();
    font_ = Font::Helvetica;
    font_size_pt_ = 10.0;
    open_states_ = 0;
    fonts_used_[0] = fonts_used_[1] = false;
}

}  // namespace pdf
