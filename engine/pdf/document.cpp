// The object writer: objects streamed to the output file as they are finished, then the page
// tree, cross-reference table and trailer.
#include "document.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include <libdeflate.h>

#include "utf8.hpp"
#include "utf16_hex.hpp"

namespace pdf {

namespace fs = std::filesystem;

namespace {

// Output is gathered up to this size, 1 MiB, before it goes to the file.
constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;
// Pages per leaf of the page tree, and kids per node above the leaves.
constexpr std::size_t LEAF_SIZE = 32;

// Objects are written with generation 0 throughout, so a reference needs only the number.
std::string ref(std::uint32_t id) { return std::to_string(id) + " 0 R"; }

// A PDF text string: a literal string when `utf8` is printable ASCII, else UTF-16BE with a
// byte order mark, in hex.
std::string text_string(std::string_view utf8) {
    // The casts matter where char is signed: a UTF-8 byte such as 0xC3 would otherwise compare as
    // negative.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    std::string out;
    if (ascii) {
        out += '(';
        for (char c : utf8) {
            // Parentheses and backslashes delimit or escape in a literal string, so a(b becomes
            // (a\(b).
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        out += ')';
        return out;
    }
    out += "<FEFF";
    // The decoder moves pos forward itself, so the loop has no step of its own.
    for (std::size_t pos = 0; pos < utf8.size();) {
        detail::append_utf16_hex(out, utf8::next_code_point_by_subpart(utf8, pos));
    }
    out += '>';
    return out;
}

// Appends the low `digits` hex digits of v, highest first and padded with zeros: 0x1F in 4 digits
// takes shifts 12, 8, 4 and 0 and gives 001F. Higher bits are dropped.
void append_hex(std::string& out, std::uint64_t v, int digits) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(v >> shift) & 15];
}

// Infinities and NaN are refused along with zero and negative sizes, before they can reach a
// page's media box.
void check_page_size(double width_pt, double height_pt) {
    if (!(std::isfinite(width_pt) && std::isfinite(height_pt) && width_pt > 0 && height_pt > 0)) {
        throw std::invalid_argument("PDF writer: page size must be positive, got " +
                                    format_number(width_pt) + " x " + format_number(height_pt) +
                                    " pt");
    }
}

}  // namespace

Document::Document(fs::path target, double width_pt, double height_pt, TempFile temp_file)
    : width_pt_(width_pt), height_pt_(height_pt) {
    // The size is checked before the file is made, so a bad one leaves nothing on disk.
    check_page_size(width_pt, height_pt);
    file_ = std::make_unique<OutputFile>(std::move(target), temp_file);
    canvas_.document_ = this;
    buffer_.reserve(BUFFER_SIZE);
    // The comment of high bytes tells transfer tools that the file is binary.
    write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

Document::Document(double width_pt, double height_pt)
    : width_pt_(width_pt), height_pt_(height_pt), discarding_(true) {
    check_page_size(width_pt, height_pt);
    // Image soft masks are still compressed on the way to nowhere: add_image runs unchanged.
    canvas_.document_ = this;
    // The header is counted here too. Its 15 bytes keep the first object from landing at offset 0,
    // which begin_object and write_cross_reference read as not yet written.
    write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}


Document::~Document() = default;

void Document::fail(const char* action, int error) {
    if (file_) file_->fail(action, error);
    throw_file_error(action, fs::path(), error);
}

void Document::set_title(std::string_view title) { title_ = title; }

void Document::set_author(std::string_view author) { author_ = author; }

// Hands out the next object number, starting at 1, with offset 0 standing for not yet written.
// Numbers can be taken long before their objects are written, which lets an object refer to a
// later one, but each must be written before the cross-reference table is.
std::uint32_t Document::new_object() {
    offsets_.push_back(0);
    return static_cast<std::uint32_t>(offsets_.size());
}

void Document::begin_object(std::uint32_t id) {
    // Number 0 heads the free list in the cross-reference table, so it is never a real object. A
    // nonzero offset means that this object has already been begun.
    if (id == 0 || id > offsets_.size() || offsets_[id - 1] != 0) {
        throw std::logic_error("PDF writer: object " + std::to_string(id) +
                               " not allocated or written twice");
    }
    // The cross-reference table keeps offsets in 40 bits.
    if (offset_ >= decltype(offsets_)::LIMIT) fail("write", EFBIG);
    // The offset is taken before the object's number is written, since the table must point at its
    // first digit. offset_ counts bytes still in the buffer as well, so no flush is needed here.
    offsets_.set(id - 1, offset_);
    write(std::to_string(id));
    write(" 0 obj\n");
}

void Document::end_object() { write("\nendobj\n"); }

// Every byte of the document passes through here, which keeps offset_ equal to the position in the
// finished file whether the bytes are buffered, written or dropped.
void Document::write(std::string_view bytes) {
    if (discarding_ || !file_->is_open()) {
        if (!discarding_) throw std::logic_error("PDF writer: document already saved or failed");
        // Offsets still count up, so that object bookkeeping works as in a written document.
        offset_ += bytes.size();
        return;
    }
    offset_ += bytes.size();
    // What is buffered goes out first, so the order of bytes holds. With 1,000,000 bytes waiting,
    // a write of 100,000 would pass 1,048,576, so the buffer is flushed and then holds only the
    // new 100,000.
    if (buffer_.size() + bytes.size() > BUFFER_SIZE) {
        flush();
        // Large image data goes straight out rather than through a copy.
        if (bytes.size() >= BUFFER_SIZE) {
            put(bytes);
            return;
        }
    }
    buffer_ += bytes;
}

void Document::flush() {
    put(buffer_);
    buffer_.clear();
}

// The digests are taken here and not in write, so they lag behind offset_ by whatever is still
// buffered.
void Document::put(std::string_view bytes) {
    if (bytes.empty()) return;
    crc_ = libdeflate_crc32(crc_, bytes.data(), bytes.size());
    adler_ = libdeflate_adler32(adler_, bytes.data(), bytes.size());
    file_->write(bytes);
}

// Writes a complete stream object under a number already taken from new_object. The data must be
// encoded as dict_entries says, as nothing is compressed here. Objects do not nest, so no other
// object may be open.
void Document::write_stream_object(std::uint32_t id, std::string_view dict_entries,
                                   std::string_view data) {
    begin_object(id);
    write("<<");
    write(dict_entries);
    write(" /Length ");
    // The length covers the data alone; the line break before endstream is not part of it.
    write(std::to_string(data.size()));
    write(" >>\nstream\n");
    write(data);
    write("\nendstream");
    end_object();
}

void Document::end_page() { end_page(width_pt_, height_pt_); }

void Document::end_page(double width_pt, double height_pt) {
    if (!writable()) throw std::logic_error("PDF writer: end_page after save or failure");
    check_page_size(width_pt, height_pt);
    Canvas& c = canvas_;
    // Closing the states completes the page's content, so it must come before the content is
    // compressed.
    c.close_states();
    // resources_of takes a pointer and a count, so the canvas's images are copied into contiguous
    // storage.
    const std::vector<std::uint32_t> images(c.images_.begin(), c.images_.end());
    const std::string resources =
        resources_of(c.fonts_used_, images.data(), images.size(), c.faces_used_);
    // The compressed view lives in the deflater's buffer, and write_page_object writes it out
    // without using the deflater again. When discarding, the raw operators are passed on, as their
    // bytes are only counted.
    write_page_object(discarding_ ? std::string_view(c.ops_) : deflater_.compress(c.ops_),
                      resources, width_pt, height_pt);
    // The canvas is cleared last because a discarded page's content is still a view of its
    // operators.
    c.reset();
}

void Document::add_page(const FinishedPage& page) {
    if (!writable()) throw std::logic_error("PDF writer: add_page after save or failure");
    // The content arrives compressed and is written as it stands, at the document's own page size.
    write_page(page.content, page.fonts_used, page.images.data(), page.images.size(), page.faces);
}

void Document::write_page(std::string_view content, const bool (&fonts_used)[2],
                          const std::uint32_t* images, std::size_t image_count,
                          const std::vector<FaceUse>& faces) {
    const std::string resources = resources_of(fonts_used, images, image_count, faces);
    write_page_object(content, resources, width_pt_, height_pt_);
}

// Builds the inside of a resource dictionary, such as " /Font << /F1 5 0 R >> /XObject << /Im3 3 0
// R >>", or an empty string if nothing is used. It may write a font object on the way, so callers
// run it before they begin an object of their own.
std::string Document::resources_of(const bool (&fonts_used)[2], const std::uint32_t* images,
                                   std::size_t image_count, const std::vector<FaceUse>& faces) {
    std::string resources;
    for (std::size_t i = 0; i < 2; ++i) {
        if (!fonts_used[i]) continue;
        const Font font = i == 0 ? Font::Helvetica : Font::HelveticaBold;
        // A standard font is written once, at its first use; later pages refer to the number kept
        // here.
        if (font_ids_[i] == 0) {
            font_ids_[i] = new_object();
            begin_object(font_ids_[i]);
            write("<< /Type /Font /Subtype /Type1 /BaseFont /");
            write(font_name(font));
            write(" /Encoding /WinAnsiEncoding >>");
            end_object();
        }
        // The font dictionary is opened by whichever font comes first, standard or embedded, and
        // closed below only if it was opened. That test works because images are added after it.
        if (resources.empty()) resources += " /Font <<";
        resources += i == 0 ? " /F1 " : " /F2 ";
        resources += ref(font_ids_[i]);
    }
    for (const FaceUse& use : faces) {
        // A face's objects are numbered at the first page that draws it, so that they are the
        // same at any number of threads; they are written at the end, with the whole subset.
        std::size_t k = 0;
        while (k < embedded_.size() && embedded_[k].face != use.face) ++k;
        // A new face takes five numbers in a row, of which only the first is kept: if that is 12,
        // write_embedded_fonts fills 12 to 16. Nothing else may take a number in between. k now
        // indexes the new entry in both embedded_ and embedded_ids_.
        if (k == embedded_.size()) {
            embedded_.push_back({use.face, {}});
            embedded_ids_.push_back(new_object());
            for (int more = 0; more < 4; ++more) new_object();
        }
        // Each page's use is merged in, also for a face already known, because the subset written
        // at the end has to cover the glyphs of all pages.
        merge_use(embedded_, use);
        if (resources.empty()) resources += " /Font <<";
        resources += " /" + use.face->resource_name() + ' ' + ref(embedded_ids_[k]);
    }
    if (!resources.empty()) resources += " >>";
    if (image_count > 0) {
        resources += " /XObject <<";
        for (std::size_t k = 0; k < image_count; ++k) {
            const std::uint32_t image = images[k];
            // Numbers run from 1 to offsets_.size(), so a greater one cannot have come from this
            // document.
            if (image > offsets_.size()) {
                throw std::logic_error("PDF writer: page draws an image of another document");
            }
            resources += " /Im" + std::to_string(image) + ' ' + ref(image);
        }
        resources += " >>";
    }
    return resources;
}

void Document::write_page_object(std::string_view content, const std::string& resources,
                                 double width_pt, double height_pt) {
    // Page 0 opens the first leaf, page 32 the second. The leaf's number is taken now because each
    // page names its parent, but the leaf itself is written by write_page_tree once its kids are
    // known.
    if (page_ids_.size() % LEAF_SIZE == 0) leaf_ids_.push_back(new_object());
    const std::uint32_t content_id = new_object();
    write_stream_object(content_id, " /Filter /FlateDecode", content);

    const std::uint32_t page = new_object();
    begin_object(page);
    std::string dict = "<< /Type /Page /Parent " + ref(leaf_ids_.back()) + " /MediaBox [0 0 ";
    append_number(dict, width_pt);
    dict += ' ';
    append_number(dict, height_pt);
    dict += "] /Resources <<" + resources + " >> /Contents " + ref(content_id) + " >>";
    write(dict);
    end_object();
    // A page's place in page_ids_ decides its leaf, so pages appear in the document in the order
    // in which they are written.
    page_ids_.push_back(page);
}

std::uint32_t Document::add_form(const FinishedPage& label, double width_pt, double height_pt) {
    if (!writable()) throw std::logic_error("PDF writer: add_form after save or failure");
    // This may write font objects, so it runs before the form takes its number and is begun.
    const std::string resources =
        resources_of(label.fonts_used, label.images.data(), label.images.size(), label.faces);
    std::string dict = " /Type /XObject /Subtype /Form /BBox [0 0 ";
    append_number(dict, width_pt);
    dict += ' ';
    append_number(dict, height_pt);
    dict += "] /Resources <<" + resources + " >> /Filter /FlateDecode";
    const std::uint32_t id = new_object();
    // The form is not added to page_ids_: it shows only where a page's content places it.
    write_stream_object(id, dict, label.content);
    return id;
}

void Document::add_page_of_forms(std::string_view content,
                                 const std::vector<std::uint32_t>& forms) {
    if (!writable()) {
        throw std::logic_error("PDF writer: add_page_of_forms after save or failure");
    }
    // Only the forms are listed, because each form carries the fonts and images it draws in its
    // own resources.
    std::string resources;
    if (!forms.empty()) {
        resources += " /XObject <<";
        for (const std::uint32_t form : forms) {
            // Throwing here leaves the document as it was, since no object has been numbered or
            // written for this page yet.
            if (form == 0 || form > offsets_.size()) {
                throw std::logic_error("PDF writer: page places a form of another document");
            }
            resources += " /L" + std::to_string(form) + ' ' + ref(form);
        }
        resources += " >>";
    }
    write_page_object(discarding_ ? content : deflater_.compress(content), resources, width_pt_, height_pt_);
}

// Takes the same steps as end_page, at the same compression level, but gathers the results in
// `page` instead of writing them. Every field of `page` is overwritten, so one can be used again.
void PageFinisher::finish(Canvas& canvas, FinishedPage& page) {
    canvas.close_states();
    // The content is copied because the view points into the deflater's buffer, which the next
    // page overwrites.
    page.content.assign(deflater_.compress(canvas.ops_));
    page.fonts_used[0] = canvas.fonts_used_[0];
    page.fonts_used[1] = canvas.fonts_used_[1];
    page.images.assign(canvas.images_.begin(), canvas.images_.end());
    page.faces = canvas.faces_used_;
    canvas.reset();
}

ImageId Document::add_image(const ImageObject& image) {
    // Negative sizes become 0 and are refused below. The product is taken in size_t because 50,000
    // x 50,000 is already more than a 32-bit int holds.
    const auto pixels = static_cast<std::size_t>(std::max(image.width_px, 0)) *
                        static_cast<std::size_t>(std::max(image.height_px, 0));
    const int bpc = image.bits_per_component;
    if (pixels == 0 || image.color_space.empty() ||
        !(bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16)) {
        throw std::logic_error("PDF writer: image of " + std::to_string(image.width_px) + " x " +
                               std::to_string(image.height_px) + " px at " + std::to_string(bpc) +
                               " bits in '" + image.color_space + "'");
    }
    // The mask has one byte for each pixel, without row padding.
    if (!image.smask.empty() && image.smask.size() != pixels) {
        throw std::logic_error("PDF writer: soft mask of " + std::to_string(image.smask.size()) +
                               " bytes for " + std::to_string(pixels) + " pixels");
    }
    const std::string size = " /Width " + std::to_string(image.width_px) + " /Height " +
                             std::to_string(image.height_px);
    const std::uint32_t id = new_object();
    // The mask's number is taken before the image is written, because the image's dictionary
    // refers to it. 0 means no mask, as real numbers start at 1.
    const std::uint32_t mask = image.smask.empty() ? 0 : new_object();
    std::string dict = " /Type /XObject /Subtype /Image" + size + " /ColorSpace " +
                       image.color_space + " /BitsPerComponent " + std::to_string(bpc);
    if (!image.filter.empty()) dict += " /Filter " + image.filter;
    if (!image.decode.empty()) dict += " /Decode " + image.decode;
    if (image.interpolate) dict += " /Interpolate true";
    if (mask != 0) dict += " /SMask " + ref(mask);
    write_stream_object(id, dict, image.data);
    if (mask != 0) {
        std::string mask_dict = " /Type /XObject /Subtype /Image" + size +
                                " /ColorSpace /DeviceGray /BitsPerComponent 8";
        if (image.interpolate) mask_dict += " /Interpolate true";
        mask_dict += " /Filter /FlateDecode";
        // The mask is written only after the image object has ended, as objects do not nest.
        write_stream_object(mask, mask_dict, deflater_.compress(image.smask));
    }
    return ImageId{id};
}

// Runs once the last page has ended: a page added later could draw glyphs that the subsets lack.
void Document::write_embedded_fonts() {
    for (std::size_t k = 0; k < embedded_.size(); ++k) {
        const FaceUse& use = embedded_[k];
        std::vector<std::uint32_t> glyphs;
        for (const auto& [glyph, text] : use.glyphs) glyphs.push_back(glyph);
        const std::string file = use.face->subset(glyphs);
        const std::uint32_t first = embedded_ids_[k];
        // font_objects is given the first number so that the dictionaries can refer to each other;
        // the numbers used below must follow the same layout.
        const FontObjects o = font_objects(use, first, file);
        const std::pair<std::uint32_t, const std::string*> dicts[] = {
            {first, &o.type0}, {first + 1, &o.cid_font}, {first + 2, &o.descriptor}};
        for (const auto& [id, dict] : dicts) {
            begin_object(id);
            write(*dict);
            end_object();
        }
        // Each compressed view is written out before the next call to compress reuses its buffer.
        write_stream_object(first + 3, " /Filter /FlateDecode" + o.file_dict, deflater_.compress(file));
        write_stream_object(first + 4, " /Filter /FlateDecode", deflater_.compress(o.to_unicode));
    }
}

// Returns the root's object number. 2,000 pages make 63 leaves, the last with 16 pages; above them
// stand two nodes, counting 1,024 and 976 pages, and then the root with 2,000. There must be at
// least one leaf, which save ensures by ending a blank page if there is none.
std::uint32_t Document::write_page_tree() {
    // Level by level from the leaves up: each node takes up to LEAF_SIZE kids of the level
    // below, so the root, written last, has no more than LEAF_SIZE kids at any page count.
    // The leaves' kids are the pages, one page each; above them, each kid counts the pages
    // under it.
    std::vector<std::uint32_t> level = leaf_ids_;
    std::vector<std::uint32_t> below;
    std::vector<std::uint64_t> below_counts;
    bool leaves = true;
    while (true) {
        std::vector<std::uint32_t> parents;
        if (level.size() > 1) {
            // All parents are numbered before any node of this level is written, since each node
            // names its parent.
            for (std::size_t i = 0; i < level.size(); i += LEAF_SIZE) parents.push_back(new_object());
        }
        const std::size_t kids = leaves ? page_ids_.size() : below.size();
        std::vector<std::uint64_t> counts(level.size(), 0);
        for (std::size_t i = 0; i < level.size(); ++i) {
            std::string node = "<< /Type /Pages";
            if (!parents.empty()) node += " /Parent " + ref(parents[i / LEAF_SIZE]);
            node += " /Kids [";
            // Node i takes kids i * LEAF_SIZE onwards; the last node takes what is left.
            const std::size_t end = std::min(kids, (i + 1) * LEAF_SIZE);
            for (std::size_t k = i * LEAF_SIZE; k < end; ++k) {
                if (k > i * LEAF_SIZE) node += ' ';
                node += ref(leaves ? static_cast<std::uint32_t>(page_ids_[k]) : below[k]);
                counts[i] += leaves ? 1 : below_counts[k];
            }
            node += "] /Count " + std::to_string(counts[i]) + " >>";
            begin_object(level[i]);
            write(node);
            end_object();
        }
        // A level without parents is a single node, the root.
        if (parents.empty()) return level[0];
        // The level just written becomes the kids of the next one up, with its page counts carried
        // along so that they can be summed there.
        below = std::move(level);
        below_counts = std::move(counts);
        leaves = false;
        level = std::move(parents);
    }
}

std::uint32_t Document::write_catalog(std::uint32_t page_tree_root) {
    const std::uint32_t catalog = new_object();
    begin_object(catalog);
    write("<< /Type /Catalog /Pages " + ref(page_tree_root) + " >>");
    end_object();
    return catalog;
}

// The object is written even when title and author are both empty, because the trailer refers to
// it.
std::uint32_t Document::write_info() {
    const std::uint32_t info = new_object();
    begin_object(info);
    std::string dict = "<<";
    if (!title_.empty()) dict += " /Title " + text_string(title_);
    if (!author_.empty()) dict += " /Author " + text_string(author_);
    write(dict + " >>");
    end_object();
    return info;
}

// The cross-reference table of every object written, and the trailer, whose ID is a digest of
// the whole body before it, so that equal documents get equal IDs.
void Document::write_cross_reference(std::uint32_t catalog, std::uint32_t info) {
    // The digests cover only what has reached put, so the buffer is emptied before they are read.
    flush();
    const std::uint64_t xref_offset = offset_;
    std::string id;
    // The ID is 8 + 8 + 16 hex digits, 16 bytes in all: both digests and the length of the body.
    append_hex(id, crc_, 8);
    append_hex(id, adler_, 8);
    append_hex(id, offset_, 16);

    // The count is one more than the number of objects, for the free entry of object 0 that opens
    // the table.
    write("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
    char entry[32];
    for (std::size_t i = 0; i < offsets_.size(); ++i) {
        // An offset still at 0 is a number taken but never written. Thrown from within save, this
        // discards the file rather than leaving a dangling reference in it.
        if (offsets_[i] == 0) {
            throw std::logic_error("PDF writer: object " + std::to_string(i + 1) +
                                   " allocated but never written");
        }
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(offsets_[i]));
        write(entry);
    }
    write("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " + ref(catalog) +
          " /Info " + ref(info) + " /ID [<" + id + "> <" + id + ">] >>\n" + "startxref\n" +
          std::to_string(xref_offset) + "\n%%EOF\n");
    // The tail of the file must be out of the buffer before save places the file.
    flush();
}

void Document::save(const std::function<void(const std::string&)>& before_placing) {
    // This check comes first because a document without a target has no file_ for the later ones
    // to ask.
    if (discarding_) throw std::logic_error("PDF writer: a document without target is not saved");
    if (saved_) throw std::logic_error("PDF writer: document saved twice");
    // Without this check the failure would surface as the logic error that write throws, and the
    // message would not name the target.
    if (!file_->is_open()) {
        throw OutputFileError("cannot write output file '" + file_->target().string() +
                              "': an earlier write failed");
    }
    try {
        // Poppler and others refuse a document without pages, so an empty one gets a blank
        // page.
        if (!canvas_.ops_.empty() || page_ids_.empty()) end_page();
        // The order matters from here on: the fonts need the glyphs of the last page, the catalog
        // needs the root's number, and the cross-reference table needs every object written.
        write_embedded_fonts();
        const std::uint32_t root = write_page_tree();
        const std::uint32_t catalog = write_catalog(root);
        const std::uint32_t info = write_info();
        write_cross_reference(catalog, info);
        file_->place(before_placing);
        // Set only once the file is in place, so a save that failed does not count as saved.
        saved_ = true;
    } catch (...) {
        // Whatever failed, the file goes at once, and the document is done.
        file_->discard();
        throw;
    }
}

}  // namespace pdf
