// Views: an off-screen drawing surface of 32-bit pixels. The primitives
// write the pixel memory directly through a table of row addresses; text
// goes through the platform's font engine. The surface is a QImage, so the
// host paints it like any other image.
#pragma once

#include <QFont>
#include <QImage>
#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

static_assert(std::endian::native == std::endian::little, "pixel layout assumes little-endian memory");

// One pixel: bytes blue, green, red and a fourth byte in memory order, so
// that read as a 32-bit integer it is 0xXXRRGGBB.
struct TTrueColor {
    uint8_t Blue = 0;
    uint8_t Green = 0;
    uint8_t Red = 0;
    uint8_t Reserved = 0;

    constexpr uint32_t Value() const { return std::bit_cast<uint32_t>(*this); }
    static constexpr TTrueColor FromValue(uint32_t v) { return std::bit_cast<TTrueColor>(v); }
    friend constexpr bool operator==(TTrueColor a, TTrueColor b) { return a.Value() == b.Value(); }
};
static_assert(sizeof(TTrueColor) == 4);

// The platform colour: 0x00BBGGRR, or clSystemColor | n for system colour n.
using TColor = int32_t;
constexpr TColor clSystemColor = int32_t(0xFF000000u);
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clHighlight = clSystemColor | 13;

using TCaretArray = std::vector<int32_t>;

constexpr TTrueColor CreateTrueColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t fourth)
{
    return TTrueColor{blue, green, red, fourth};
}

inline constexpr TTrueColor TrueDRed = CreateTrueColor(128, 0, 0, 0);
inline constexpr TTrueColor TrueLRed = CreateTrueColor(255, 0, 0, 0);
inline constexpr TTrueColor TrueDGreen = CreateTrueColor(0, 128, 0, 0);
inline constexpr TTrueColor TrueLGreen = CreateTrueColor(0, 255, 0, 0);
inline constexpr TTrueColor TrueDBlue = CreateTrueColor(0, 0, 128, 0);
inline constexpr TTrueColor TrueLBlue = CreateTrueColor(0, 0, 255, 0);
inline constexpr TTrueColor TrueWhite = CreateTrueColor(255, 255, 255, 0);
inline constexpr TTrueColor TrueBlack = CreateTrueColor(0, 0, 0, 0);
inline constexpr TTrueColor TrueYellow = CreateTrueColor(255, 255, 0, 0);
inline constexpr TTrueColor TrueLGray = CreateTrueColor(192, 192, 192, 0);
inline constexpr TTrueColor TrueDGray = CreateTrueColor(128, 128, 128, 0);
inline constexpr TTrueColor TrueMGray = CreateTrueColor(160, 160, 160, 0);
inline constexpr TTrueColor TrueBtnFace = CreateTrueColor(170, 162, 154, 0);

// 0x00BBGGRR from the red, green and blue bytes.
TColor TTrueColorToTColor(TTrueColor color);
// System colours are resolved through the desktop palette first.
TTrueColor TColorToTTrueColor(TColor color);
// The RGB value (0x00BBGGRR) of a platform colour, system colours resolved.
TColor ColorToRGB(TColor color);

class TView : public QImage {
public:
    // Empty (0 x 0) surface; Times New Roman, 15 pixels, Cyrillic, black.
    TView();
    ~TView() override;
    TView(const TView&) = delete;
    TView& operator=(const TView&) = delete;

    // Size the surface only through these two: they keep the row table valid.
    void Resize(int32_t W, int32_t H);
    void Sweep();
    bool Sweeped() const;

    void Clear(TTrueColor color);
    void PutPixel(int32_t X, int32_t Y, TTrueColor color);
    void DrawHLine(int32_t X, int32_t Y, int32_t length, TTrueColor color);
    void DrawVLine(int32_t X, int32_t Y, int32_t length, TTrueColor color);
    void DrawBlock(int32_t X, int32_t Y, int32_t W, int32_t H, TTrueColor color);
    void DrawFrame(int32_t X, int32_t Y, int32_t W, int32_t H, TTrueColor color);
    // Only pixels whose coordinate c has (c div stripe) odd; stripe 0 draws all.
    void DrawStripeHLine(int32_t X, int32_t Y, int32_t length, int32_t stripe, TTrueColor color);
    void DrawStripeVLine(int32_t X, int32_t Y, int32_t length, int32_t stripe, TTrueColor color);
    void DrawLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TTrueColor color);
    // Tints a rectangle; with steps, its left/right edge leans one pixel right
    // every leftStep/rightStep rows going up (0: no lean), as over italic text.
    void DrawGlass(int32_t X, int32_t Y, int32_t W, int32_t H, TTrueColor color, int32_t leftStep,
                   int32_t rightStep);

    // Font state; the name is Windows-1251, a trailing " CYR" is dropped.
    void SetFont(int32_t size, const std::string& name, int32_t charset, bool bold, bool italic,
                 bool underline, TTrueColor color);
    // Writes text (Windows-1251) with its top-left corner at (X, Y), no background.
    void Print(int32_t X, int32_t Y, const std::string& text);
    // Offset in pixels of each character's caret position from the start of the text.
    TCaretArray GetCaretArray(const std::string& text);

    void GetOutlineMetric();
    int32_t FontAscent();
    int32_t FontScriptSize();
    int32_t FontSubOffset();
    int32_t FontSuperOffset();
    int32_t FontUnderlineOffset();
    int32_t FontUnderlineHeight();

    // The cursor: a bar inverted into the pixels; step = rows per one-pixel
    // lean to the right going up (0: upright).
    void LocateCursor(int32_t X, int32_t Y, int32_t height, int32_t step);
    void SetCursorVisible(bool visible);
    bool CursorVisible() const { return FCursorVisible; }

    int32_t FontSize() const { return FSize; }
    const std::string& FontName() const { return FName; }
    int32_t FontCharset() const { return FCharset; }
    TTrueColor FontColor() const { return FColor; }
    int32_t TextHeight() const { return FTextHeight; }
    const QFont& CanvasFont() const { return FFont; }
    TTrueColor Pixel(int32_t X, int32_t Y) const;  // TrueBlack outside the surface

private:
    struct TMetricKey {
        std::string Name;
        int32_t Size = 0;
        bool Bold = false, Italic = false, Underline = false;
        bool operator==(const TMetricKey&) const = default;
    };
    // The outline metrics the surface offers, in pixels.
    struct TOutlineMetric {
        int32_t Ascent = 0;
        int32_t SubscriptSize = 0;
        int32_t SubscriptOffset = 0;
        int32_t SuperscriptOffset = 0;
        int32_t UnderscorePosition = 0;
        int32_t UnderscoreSize = 0;
    };

    uint32_t* const* Rows();
    void Fill(int64_t X, int64_t Y, int64_t W, int64_t H, uint32_t value);
    void Stripe(int64_t X, int64_t Y, int64_t length, int64_t stripe, bool vertical, uint32_t value);
    void InvertCursor();
    void InvertSegment(int64_t C, int64_t T, int64_t h);
    void MeasureText();
    QString DecodeText(const std::string& text) const;

    std::vector<uint32_t*> FRows;
    int32_t FCharset = 204;
    int32_t FSize = 15;
    std::string FName = "Times New Roman";
    bool FBold = false;
    bool FItalic = false;
    bool FUnderline = false;
    TTrueColor FColor = TrueBlack;
    int32_t FTextHeight = 0;
    TMetricKey FMetricKey;
    TOutlineMetric FMetric;
    bool FCursorVisible = false;
    int32_t FCursorX = 0;
    int32_t FCursorY = 0;
    int32_t FCursorHeight = 0;
    int32_t FCursorStep = INT_MAX;
    QFont FFont;  // the canvas font
};
