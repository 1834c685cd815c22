// Named colorants: the colour values of a colorant, the separation record the output
// device keeps per colorant, and the table of them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vq::shell {

class ColorantValue {
public:
    ColorantValue() = default;
    ColorantValue(float c, float m, float y, float k) : c(c), m(m), y(y), k(k) {}
    virtual ~ColorantValue() = default;
    ColorantValue(const ColorantValue&) = default;
    ColorantValue& operator=(const ColorantValue&) = default;

    // The process colours, red, green, blue and white by name (any case); any other
    // name gives 0.2 on all four.
    static ColorantValue FromName(std::string_view name);
    void ToRGB(float& r, float& g, float& b) const;
    // r | g << 8 | b << 16 of the RGB equivalent, each component times 255, truncated.
    uint32_t ToColorRef() const;

    float c = 0, m = 0, y = 0, k = 0;
};

struct SeparationRecord {
    SeparationRecord();
    explicit SeparationRecord(const std::string& name);

    std::string name;
    std::string alias;
    int32_t word0 = 0;
    int32_t word1 = 0;
    ColorantValue colorant;
    float rgb[3] = {};
    float screenAngle = 45.0f;
    float frequencyFactor = 1.0f;
    int32_t word2 = 0;
};

// Colorant name (case-sensitive) to record; the first record entered under a name stays.
class SeparationTable {
public:
    // False when the name was present already (the old record is kept).
    bool Insert(const std::string& name, const SeparationRecord& record);
    const SeparationRecord* Find(const std::string& name) const;
    void Clear() { m_records.clear(); }
    size_t Size() const { return m_records.size(); }

private:
    std::map<std::string, SeparationRecord> m_records;
};

// The four ColorValues words of a monochrome page of this colour name: the colorant
// times 65535, truncated; an unknown name uses 0, 0, 0, 0.2.
void ColorValuesOf(const SeparationTable& table, const std::string& name, uint32_t values[4]);

// Narrows a document text of `length` bytes in place: an even-length text that starts
// with a byte-order mark becomes one byte per 16-bit unit after the mark. Returns the new
// length (the old one when nothing changed).
uint32_t NarrowDocumentText(char* text, uint32_t length);

}  // namespace vq::shell
