/*
 * Finds the font that draws a character the panes' font lacks, and measures or draws its glyph,
 * from the list fontconfig sorts once in the constructor. That list is indexed by 256-character
 * page, so a lookup walks just the fonts that cover the character's page, in sorted order, and
 * loads one when its charset claims the character. Two lookups share the index: one loads fonts
 * through Qt for find(), the other opens FreeType faces on mapped files for outline() and draw().
 * A font's place in the sorted list is its key in all the per-font vectors. The mapped files are
 * shared between threads under a mutex; everything else belongs to one fallback and takes no lock.
 */
#include "panes/glyphs/panefallback.h"

#include <QFile>
#include <QFontInfo>
#include <QString>

#include <vector>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int PageBits = 8;
// 4352 pages: the last character, 0x10ffff, falls on page 0x10ff, which is 4351.
constexpr int Pages = 0x110000 >> PageBits;

// A font's file, mapped while a face reads it (PaneFontFiles::Mapped::open()).
class FontFile final {
public:
    explicit FontFile(const QString &path) {
        // Mapped and closed: no descriptor is held for the fonts.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info {};
        // An empty file is left out because mmap refuses a length of zero; m_bytes then stays
        // null, which is how open() knows the failure.
        if (::fstat(fd, &info) == 0 && info.st_size > 0) {
            void *bytes = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (bytes != MAP_FAILED) {
                m_bytes = static_cast<const uchar *>(bytes);
                m_size = qint64(info.st_size);
            }
        }
        ::close(fd);
    }
    ~FontFile() {
        if (m_bytes)
            ::munmap(const_cast<uchar *>(m_bytes), size_t(m_size));
    }
    // A copy would unmap the same bytes a second time.
    FontFile(const FontFile &) = delete;
    FontFile &operator=(const FontFile &) = delete;

    const uchar *bytes() const { return m_bytes; }
    qint64 size() const { return m_size; }

private:
    const uchar *m_bytes = nullptr;
    qint64 m_size = 0;
};

} // namespace

struct PaneFontFiles::Mapped {
    // The file at path, mapped once while anyone reads it; null when it cannot be read.
    std::shared_ptr<FontFile> open(const QString &path) {
        // Held while the file is mapped too, so two threads asking for one path at once get the
        // same mapping.
        const std::lock_guard<std::mutex> lock(mutex);
        // A reference to the map's own slot, so that the assignment below is kept. The slot is
        // weak: the faces' owners alone keep a file mapped, and a path whose readers have all gone
        // is mapped anew.
        std::weak_ptr<FontFile> &known = files[path];
        std::shared_ptr<FontFile> file = known.lock();
        if (!file) {
            file = std::make_shared<FontFile>(path);
            known = file;
        }
        // A file that could not be read is dropped here, its slot expires, and the next call for
        // that path tries again.
        return file->bytes() ? file : nullptr;
    }

    std::mutex mutex;
    std::unordered_map<QString, std::weak_ptr<FontFile>> files;
};

PaneFontFiles::PaneFontFiles()
    : mapped(std::make_unique<Mapped>()) {}

PaneFontFiles::~PaneFontFiles() = default;

struct PaneFallback::Fonts {
    explicit Fonts(PaneFontFiles &files)
        : fontFiles(files) {}

    PaneFontFiles &fontFiles;
    qreal pixelSize = 12;
    QRawFont primary;
    FcFontSet *sorted = nullptr;
    // Borrowed from the patterns in sorted: not to be destroyed here, and valid until sorted is.
    std::vector<FcCharSet *> covers;      // by place in sorted
    std::vector<std::vector<int>> byPage; // the places of the fonts that cover part of a page
    std::vector<QRawFont> loaded;         // by place in sorted, loaded when first needed
    // Kept apart from loaded, so that a font that failed to load is not tried again; its invalid
    // QRawFont has no glyph for any character.
    std::vector<bool> tried;
    FT_Library freetype = nullptr;
    std::vector<FT_Face> faces;                   // by place in sorted, opened when first needed
    // FreeType does not copy the bytes of a memory face, so each file must stay mapped as long as
    // its face.
    std::vector<std::shared_ptr<FontFile>> files; // what each face reads
    std::vector<bool> opened;
    std::vector<bool> sized; // set to the pixel size, for drawing

    // Faces go before their library, since FT_Done_FreeType destroys those still open. The files
    // are members, released after this body has run, when no face reads them any more.
    ~Fonts() {
        for (FT_Face face : faces) {
            if (face)
                FT_Done_Face(face);
        }
        if (freetype)
            FT_Done_FreeType(freetype);
        if (sorted)
            FcFontSetDestroy(sorted);
    }

    // Fonts are taken in sorted order, so each page's list keeps that order and the first match in
    // it is the preferred font. A font without a charset gets into no list, so its null cover is
    // never read.
    void indexPages() {
        covers.assign(size_t(sorted->nfont), nullptr);
        byPage.resize(Pages);
        for (int i = 0; i < sorted->nfont; ++i) {
            FcCharSet *set = nullptr;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &set) != FcResultMatch)
                continue;
            covers[size_t(i)] = set;
            // The iteration fills in which characters of the page are covered, but just the page's
            // base is used: 0x1f600 gives page 0x1f6. Single characters are checked at lookup.
            FcChar32 map[FC_CHARSET_MAP_SIZE];
            FcChar32 next = 0;
            for (FcChar32 base = FcCharSetFirstPage(set, map, &next); base != FC_CHARSET_DONE;
                 base = FcCharSetNextPage(set, map, &next)) {
                if ((base >> PageBits) < Pages)
                    byPage[base >> PageBits].push_back(i);
            }
        }
    }

    // Negative, so that they cannot be taken for a place in sorted.
    static constexpr int Primary = -1;
    static constexpr int None = -2;

    // The font that draws cp, as Qt loads it: the panes' own font, or the first in sorted order
    // that says it has cp and does.
    int choose(char32_t cp, quint32 &glyph) {
        if (PaneFallback::glyphIn(primary, cp, glyph))
            return Primary;
        // Also keeps the page number below within byPage.
        if (!sorted || cp >= 0x110000)
            return None;
        for (int i : byPage[cp >> PageBits]) {
            // The charset is asked first because at() may load the font. The glyph is asked as
            // well, since Qt finds the font by family and style name and what it gives may lack
            // the character.
            if (FcCharSetHasChar(covers[size_t(i)], FcChar32(cp)) &&
                PaneFallback::glyphIn(at(i), cp, glyph))
                return i;
        }
        return None;
    }

    static constexpr int Unopened = -3;

    // The font whose outline of cp is judged and drawn, read with FreeType: as choose(), from
    // the fonts' files themselves. The panes' own font, and a file FreeType cannot open, are
    // left to Qt.
    int chooseOutline(char32_t cp, FT_UInt &index) {
        quint32 glyph = 0;
        if (PaneFallback::glyphIn(primary, cp, glyph))
            return Primary;
        if (!sorted || cp >= 0x110000)
            return None;
        for (int i : byPage[cp >> PageBits]) {
            if (!FcCharSetHasChar(covers[size_t(i)], FcChar32(cp)))
                continue;
            FT_Face face = faceAt(i);
            // Going on to the next font would measure a glyph from a different font than the one
            // choose() may take, so the search stops here.
            if (!face)
                return Unopened;
            index = FT_Get_Char_Index(face, FT_ULong(cp));
            if (index != 0)
                return i;
        }
        return None;
    }

    // The reference stays good because loaded is sized once, in the constructor.
    const QRawFont &at(int i) {
        if (!tried[size_t(i)]) {
            tried[size_t(i)] = true;
            FcChar8 *family = nullptr;
            FcChar8 *style = nullptr;
            if (FcPatternGetString(sorted->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch) {
                QFont font(QString::fromUtf8(reinterpret_cast<const char *>(family)));
                if (FcPatternGetString(sorted->fonts[i], FC_STYLE, 0, &style) == FcResultMatch)
                    font.setStyleName(QString::fromUtf8(reinterpret_cast<const char *>(style)));
                font.setStyleStrategy(QFont::NoFontMerging);
                // QFont takes whole pixels of at least 1, so the exact size is set on the raw font
                // afterwards: 13.4 is asked for as 13, then set to 13.4.
                font.setPixelSize(std::max(1, qRound(pixelSize)));
                loaded[size_t(i)] = QRawFont::fromFont(font);
                loaded[size_t(i)].setPixelSize(pixelSize);
            }
        }
        return loaded[size_t(i)];
    }

    FT_Face faceAt(int i) {
        if (!opened[size_t(i)]) {
            opened[size_t(i)] = true;
            FcChar8 *file = nullptr;
            // Which face of a collection file to open; stays 0 where the pattern names none.
            int index = 0;
            if ((freetype || FT_Init_FreeType(&freetype) == 0) &&
                FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) == FcResultMatch) {
                (void)FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
                files[size_t(i)] =
                    fontFiles.mapped->open(QString::fromUtf8(reinterpret_cast<const char *>(file)));
                FT_Face face = nullptr;
                if (files[size_t(i)] &&
                    FT_New_Memory_Face(freetype, files[size_t(i)]->bytes(),
                                       FT_Long(files[size_t(i)]->size()), index, &face) == 0)
                    faces[size_t(i)] = face;
            }
        }
        return faces[size_t(i)];
    }
};

PaneFallback::PaneFallback(const QFont &font, qreal pixelSize, PaneFontFiles &files)
    : m_fonts(std::make_unique<Fonts>(files)) {
    m_fonts->pixelSize = pixelSize;
    QFont primary = font;
    primary.setStyleStrategy(QFont::NoFontMerging);
    m_fonts->primary = QRawFont::fromFont(primary);
    m_fonts->primary.setPixelSize(pixelSize);

    // Without fontconfig sorted stays null: available() is false and lookups know the panes' own
    // font alone.
    if (!FcInit())
        return;
    FcPattern *pattern = FcPatternCreate();
    const QByteArray family = QFontInfo(font).family().toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.constData()));
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize);
    // Both substitutions must come before the sort, which expects a pattern completed by the
    // configuration and the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    // Trimmed: a font that covers nothing the fonts before it do not is left out.
    m_fonts->sorted = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    FcPatternDestroy(pattern);
    if (m_fonts->sorted) {
        // The per-font vectors get their size before anything is looked up; the accessors index
        // them unchecked.
        const size_t n = size_t(m_fonts->sorted->nfont);
        m_fonts->loaded.resize(n);
        m_fonts->tried.resize(n);
        m_fonts->faces.resize(n);
        m_fonts->files.resize(n);
        m_fonts->opened.resize(n);
        m_fonts->sized.resize(n);
        m_fonts->indexPages();
    }
}

PaneFallback::~PaneFallback() = default;

bool PaneFallback::available() const {
    return m_fonts->sorted != nullptr;
}

bool PaneFallback::find(char32_t cp, QRawFont &font, quint32 &glyph) {
    const int place = m_fonts->choose(cp, glyph);
    if (place == Fonts::None)
        return false;
    font = place == Fonts::Primary ? m_fonts->primary : m_fonts->at(place);
    return true;
}

PaneFallback::Outline PaneFallback::outline(char32_t cp, QSizeF &inkSize) {
    FT_UInt index = 0;
    const int place = m_fonts->chooseOutline(cp, index);
    if (place == Fonts::None)
        return Outline::NoFont;
    // Either the panes' own font or a file that did not open: there is no face to measure.
    if (place < 0)
        return Outline::DrawToTell;
    FT_Face face = m_fonts->faces[size_t(place)];
    // Unscaled, the outline comes in font units and needs no size set on the face, so measuring
    // does not depend on draw() having run.
    const FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
    if (face->units_per_EM == 0 || FT_Load_Glyph(face, index, flags) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return Outline::DrawToTell;
    FT_BBox box{};
    // A glyph without points, such as a space, leaves the box at zero and so an empty inkSize. The
    // control box also encloses off-curve points, so it may be larger than the ink but not
    // smaller.
    if (face->glyph->outline.n_points > 0)
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
    // At 16 pixels and 2048 units per em the scale is 1/128, so a box 1024 units wide measures 8
    // pixels.
    const qreal scale = m_fonts->pixelSize / face->units_per_EM;
    inkSize = QSizeF(qreal(box.xMax - box.xMin) * scale, qreal(box.yMax - box.yMin) * scale);
    return Outline::Measured;
}

bool PaneFallback::draw(char32_t cp, QImage &opacity, QPoint &topLeft) {
    FT_UInt index = 0;
    const int place = m_fonts->chooseOutline(cp, index);
    if (place < 0)
        return false;
    FT_Face face = m_fonts->faces[size_t(place)];
    if (!m_fonts->sized[size_t(place)]) {
        m_fonts->sized[size_t(place)] = true;
        // FreeType counts in 64ths of a point, and at 72 dpi a point is a pixel: 13.5 pixels
        // become 864. The floor of 64 is one pixel.
        const auto size = FT_F26Dot6(std::lround(m_fonts->pixelSize * 64));
        if (FT_Set_Char_Size(face, 0, std::max<FT_F26Dot6>(size, 64), 72, 72) != 0)
            return false;
    }
    // Light hinting, as Qt draws the panes' text on most desktops.
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_Bitmap &bitmap = face->glyph->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY)
        return false;
    opacity = QImage(int(bitmap.width), int(bitmap.rows), QImage::Format_Alpha8);
    // Copied row by row because the image pads its lines to 4 bytes, so its stride can differ from
    // the bitmap's pitch.
    for (int y = 0; y < int(bitmap.rows); ++y)
        std::copy_n(bitmap.buffer + y * bitmap.pitch, bitmap.width, opacity.scanLine(y));
    // FreeType measures the top upwards from the baseline while the image's y grows downwards: a
    // bitmap_top of 10 gives y = -10.
    topLeft = QPoint(face->glyph->bitmap_left, -face->glyph->bitmap_top);
    return true;
}
