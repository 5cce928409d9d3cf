// Build-time generator of the package images.
//
// Usage: mrq_srec_generator <output directory>
//
// Writes, into the output directory:
//   <name>.srec           one Motorola S-record text per catalogue image
//   CatalogueImages.S     assembler source that embeds every text with
//                         .incbin, each followed by a NUL byte
//   ImageTextLengths.h    the exact byte length of every text
//
// The output depends only on this program and the image list, so repeated
// builds produce identical images. The data of an image is pseudo-random,
// seeded by its name, behind a small vector table and an information block
// carrying the image name, so that it has the shape of a firmware image.

#include "package/ImageLayout.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ImageName {
    int index;
    const char* name;
};

const ImageName kImages[] = {
#define MRQ_IMAGE(i, n) {i, n},
#include "package/CatalogueImages.def"
#undef MRQ_IMAGE
};
constexpr int kImageCount = sizeof(kImages) / sizeof(kImages[0]);

// Data sizes in bytes per family: the images of a family spread evenly from
// the smallest to the largest size, in catalogue order.
struct FamilySize {
    char family;
    uint32_t smallest;
    uint32_t largest;
};
const FamilySize kFamilySizes[] = {
    {'1', 194900, 259200},
    {'3', 277750, 361100},
    {'4', 383150, 443900},
    {'5', 471000, 471000},
};

uint64_t HashName(const char* name) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (const char* p = name; *p; ++p) {
        h ^= static_cast<unsigned char>(*p);
        h *= 0x100000001b3ull;
    }
    return h;
}

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed ? seed : 0x9e3779b97f4a7c15ull) {}
    uint8_t NextByte() {
        state_ ^= state_ >> 12;  // xorshift64*
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<uint8_t>((state_ * 0x2545f4914f6cdd1dull) >> 56);
    }

private:
    uint64_t state_;
};

uint32_t DataSize(const ImageName& image) {
    const char family = image.name[2];
    int position = 0;
    int count = 0;
    for (const ImageName& other : kImages) {
        if (other.name[2] != family) continue;
        if (other.index < image.index) ++position;
        ++count;
    }
    uint32_t smallest = 0, largest = 0;
    for (const FamilySize& f : kFamilySizes) {
        if (f.family == family) {
            smallest = f.smallest;
            largest = f.largest;
        }
    }
    uint32_t size = largest;
    if (count > 1) size = smallest + static_cast<uint32_t>(uint64_t(largest - smallest) * position / (count - 1));
    // A few odd bytes so that the last data record is usually a short one.
    return size + 1 + static_cast<uint32_t>(HashName(image.name) % 97);
}

void PutLittleEndian(std::vector<uint8_t>& data, uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) data[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> ImageData(const ImageName& image, const FamilyLayout& layout) {
    std::vector<uint8_t> data(DataSize(image));
    Random random(HashName(image.name));
    for (uint8_t& b : data) b = random.NextByte();

    // Vector table: initial stack pointer, then handler addresses inside the
    // image (odd, as for Thumb code).
    PutLittleEndian(data, 0, 0x20008000u);
    for (uint32_t slot = 1; slot < kImageInfoOffset / 4; ++slot) {
        const uint32_t handler = kImageInfoOffset + 32 + 4 * (random.NextByte() % 64);
        PutLittleEndian(data, 4 * slot, (layout.baseAddress + handler) | 1u);
    }
    // Information block: the image name, NUL padded to 32 bytes.
    std::memset(&data[kImageInfoOffset], 0, 32);
    std::memcpy(&data[kImageInfoOffset], image.name, std::strlen(image.name));
    return data;
}

const char kHex[] = "0123456789ABCDEF";

// Appends one record: type, count, address, data, checksum, CR LF.
void AppendRecord(std::string& text, char type, uint32_t address, int addressBytes, const uint8_t* data,
                  size_t length) {
    const unsigned count = static_cast<unsigned>(addressBytes + length + 1);
    unsigned sum = count;
    text += 'S';
    text += type;
    text += kHex[count >> 4];
    text += kHex[count & 0xF];
    for (int i = addressBytes - 1; i >= 0; --i) {
        const unsigned b = (address >> (8 * i)) & 0xFF;
        sum += b;
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    for (size_t i = 0; i < length; ++i) {
        sum += data[i];
        text += kHex[data[i] >> 4];
        text += kHex[data[i] & 0xF];
    }
    const unsigned checksum = ~sum & 0xFF;
    text += kHex[checksum >> 4];
    text += kHex[checksum & 0xF];
    text += "\r\n";
}

std::string ImageText(const ImageName& image) {
    const FamilyLayout layout = LayoutOfFamily(image.name[2]);
    const std::vector<uint8_t> data = ImageData(image, layout);

    std::string text;
    text.reserve(data.size() * 2 + data.size() / 8 + 256);
    const std::string fileName = std::string(image.name) + ".srec";
    AppendRecord(text, '0', 0, 2, reinterpret_cast<const uint8_t*>(fileName.data()), fileName.size());
    for (size_t offset = 0; offset < data.size(); offset += kImageBytesPerRecord) {
        const size_t length = std::min<size_t>(kImageBytesPerRecord, data.size() - offset);
        AppendRecord(text, layout.dataType, layout.baseAddress + static_cast<uint32_t>(offset), layout.addressBytes,
                     &data[offset], length);
    }
    AppendRecord(text, layout.endType, layout.baseAddress, layout.addressBytes, nullptr, 0);
    return text;
}

bool WriteFile(const std::string& path, const std::string& contents) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    const bool written = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "%s: write failed\n", path.c_str());
        return false;
    }
    return true;
}

// A path inside an assembler string literal.
std::string QuotedForAssembler(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: %s <absolute output directory>\n", argv[0]);
        return 2;
    }
    const std::string outDir = argv[1];

    std::string assembler =
        "/* Generated by mrq_srec_generator: the package image texts. */\n"
        "\t.section .note.GNU-stack,\"\",@progbits\n"
        "\t.section .rodata\n";
    std::string lengths =
        "// Generated by mrq_srec_generator: byte length of every image text,\n"
        "// not counting the NUL that follows it.\n"
        "#pragma once\n\n#include <cstdint>\n\n";
    lengths += "constexpr int kGeneratedImageCount = " + std::to_string(kImageCount) + ";\n";
    lengths += "constexpr uint32_t kImageTextLength[kGeneratedImageCount] = {\n";

    for (const ImageName& image : kImages) {
        if (std::strlen(image.name) != 16 || LayoutOfFamily(image.name[2]).addressBytes == 0) {
            std::fprintf(stderr, "image %d: bad name %s\n", image.index, image.name);
            return 1;
        }
        const std::string text = ImageText(image);
        const std::string path = outDir + "/" + image.name + ".srec";
        if (!WriteFile(path, text)) return 1;

        const std::string symbol = "mrq_image_text_" + std::to_string(image.index);
        assembler += "\t.globl " + symbol + "\n\t.type " + symbol + ", @object\n";
        assembler += "\t.balign 16\n" + symbol + ":\n";
        assembler += "\t.incbin " + QuotedForAssembler(path) + "\n\t.byte 0\n";
        assembler += "\t.size " + symbol + ", . - " + symbol + "\n";
        lengths += "    " + std::to_string(text.size()) + "u,  // " + image.name + "\n";
    }
    lengths += "};\n";

    if (!WriteFile(outDir + "/CatalogueImages.S", assembler) || !WriteFile(outDir + "/ImageTextLengths.h", lengths))
        return 1;
    return 0;
}
