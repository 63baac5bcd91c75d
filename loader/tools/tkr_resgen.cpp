// Build-time generator of the boot-loader driver:
//   tkr_resgen image <out.sys> [variant target]  the driver's resource image (firmware table and images)
//   tkr_resgen samples <dir>                     sample loader/firmware HEX files and an FX3 image
//   tkr_resgen messages <in.txt> <out.h>         the event-message table as a header
//   tkr_resgen msgtable <in.txt> <lang> <out.bin> one language (en, de) of it as a binary message table, the
//                                                 form of a MESSAGETABLE resource
//   tkr_resgen resources <dir>                   the firmware table and images as one file per RCDATA id
//                                                 (<dir>/<id>.bin), for the driver's resource script
#include "firmware_gen.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace ozm::fwgen;

namespace {

// UTF-8 text to a C++ char16_t literal body; characters past ASCII as \u escapes.
std::string wideLiteral(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = uint8_t(utf8[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xF0) cp = c & 0x07, len = 4;
        else if (c >= 0xE0) cp = c & 0x0F, len = 3;
        else if (c >= 0xC0) cp = c & 0x1F, len = 2;
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = cp << 6 | (uint8_t(utf8[i + k]) & 0x3F);
        i += len;
        char buf[16];
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += char(cp);
        } else if (cp >= 0x20 && cp < 0x7F) {
            out += char(cp);
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(cp));
            out += buf;
        }
    }
    return out + "\\r\\n";
}

struct Message {
    std::string id, name, severity;
    std::map<std::string, std::string> text;
};

bool readMessages(const char* in, std::vector<Message>& list) {
    std::ifstream f(in);
    if (!f) {
        std::fprintf(stderr, "tkr_resgen: cannot read %s\n", in);
        return false;
    }
    std::string line;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "id")
            list.push_back({value, "", "", {}});
        else if (list.empty())
            return false;
        else if (key == "name")
            list.back().name = value;
        else if (key == "severity")
            list.back().severity = value;
        else
            list.back().text[key] = value;
    }
    return true;
}

// UTF-8 to UTF-16 code units (characters past the basic plane as surrogate pairs).
std::u16string utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = uint8_t(utf8[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (c >= 0xF0) cp = c & 0x07, len = 4;
        else if (c >= 0xE0) cp = c & 0x0F, len = 3;
        else if (c >= 0xC0) cp = c & 0x1F, len = 2;
        for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = cp << 6 | (uint8_t(utf8[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

// A message table resource: u32 block count; blocks {u32 low id, u32 high id, u32 offset of their entries};
// entries {u16 length, u16 flags (1: UTF-16), the text with its zero, padded to 4 bytes}. Each text ends with
// CR LF, as in the header's table.
int messageTable(const char* in, const std::string& language, const char* out) {
    std::vector<Message> list;
    if (!readMessages(in, list))
        return 1;
    std::map<uint32_t, std::u16string> texts;
    for (const auto& m : list) {
        const auto t = m.text.find(language);
        if (t == m.text.end()) {
            std::fprintf(stderr, "tkr_resgen: message %s has no text for '%s'\n", m.id.c_str(), language.c_str());
            return 1;
        }
        texts[uint32_t(std::stoul(m.id, nullptr, 0))] = utf16(t->second + "\r\n");
    }
    // Runs of consecutive ids share a block.
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    for (const auto& [id, text] : texts) {
        if (!blocks.empty() && blocks.back().second + 1 == id)
            blocks.back().second = id;
        else
            blocks.push_back({id, id});
    }
    std::vector<uint8_t> v;
    auto put32 = [&](uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(x >> (8 * i)));
    };
    auto put16 = [&](uint16_t x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    };
    put32(uint32_t(blocks.size()));
    const size_t blockTable = v.size();
    v.resize(v.size() + 12 * blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) {
        const uint32_t offset = uint32_t(v.size());
        for (int i = 0; i < 3; ++i) {
            const uint32_t x = i == 0 ? blocks[b].first : i == 1 ? blocks[b].second : offset;
            for (int k = 0; k < 4; ++k)
                v[blockTable + 12 * b + 4 * size_t(i) + size_t(k)] = uint8_t(x >> (8 * k));
        }
        for (uint32_t id = blocks[b].first;; ++id) {
            const std::u16string& text = texts[id];
            const size_t bytes = (4 + (text.size() + 1) * 2 + 3) / 4 * 4;
            put16(uint16_t(bytes));
            put16(1);
            const size_t start = v.size() - 4;
            for (char16_t u : text)
                put16(uint16_t(u));
            while (v.size() - start < bytes)
                v.push_back(0);
            if (id == blocks[b].second)
                break;
        }
    }
    return writeFile(out, v) ? 0 : 1;
}

int resourceFiles(const std::string& dir) {
    for (const auto& r : standardResources())
        if (!writeFile(dir + "/" + std::to_string(r.id) + ".bin", r.data))
            return 1;
    return 0;
}

int messages(const char* in, const char* out) {
    std::vector<Message> list;
    if (!readMessages(in, list))
        return 1;
    std::ostringstream h;
    h << "// Generated by tkr_resgen from messages.txt: the driver's event-log message ids and texts.\n"
         "#pragma once\n#include <stdint.h>\n\nnamespace tkr {\n\n";
    for (const auto& m : list)
        h << "inline constexpr uint32_t " << m.name << " = " << m.id << "u;\n";
    h << "\nstruct MESSAGE_TEXT {\n    uint32_t Id;\n    uint16_t Language;\n    const char16_t* Text;\n};\n\n"
         "inline constexpr MESSAGE_TEXT MESSAGE_TABLE[] = {\n";
    for (const auto& m : list)
        for (const auto& [lang, text] : m.text)
            h << "    {" << m.id << "u, " << (lang == "de" ? "0x0407" : "0x0409") << ", u\"" << wideLiteral(text)
              << "\"},\n";
    h << "};\n\n} // namespace tkr\n";
    std::ofstream o(out, std::ios::trunc);
    o << h.str();
    return o ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "image" && argc >= 3)
        return writeFile(argv[2], buildPeImage(standardResources())) ? 0 : 1;
    if (cmd == "samples" && argc >= 3) {
        const std::string dir = argv[2];
        bool ok = writeFile(dir + "/loader_fx2.hex", toHex(sampleLoaderSegments()));
        ok = ok && writeFile(dir + "/firmware_fx2.hex", toHex(sampleFirmwareSegments()));
        ok = ok && writeFile(dir + "/firmware_fx3.img", toFx3(sampleFx3Segments(), kSampleFx3Entry));
        return ok ? 0 : 1;
    }
    if (cmd == "messages" && argc >= 4)
        return messages(argv[2], argv[3]);
    if (cmd == "msgtable" && argc >= 5)
        return messageTable(argv[2], argv[3], argv[4]);
    if (cmd == "resources" && argc >= 3)
        return resourceFiles(argv[2]);
    std::fprintf(stderr, "usage: tkr_resgen image <out> | samples <dir> | messages <in> <out.h> | "
                         "msgtable <in> <lang> <out.bin> | resources <dir>\n");
    return 2;
}
