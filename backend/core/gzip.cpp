#include "core/gzip.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

namespace orvel_backend::gzip {

bool is_gzip(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
           static_cast<unsigned char>(bytes[1]) == 0x8B;
}

std::string compress(std::string_view bytes) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    char buffer[64 * 1024];
    std::size_t offset = 0;
    int status = Z_OK;
    do {
        if (stream.avail_in == 0 && offset < bytes.size()) {
            auto take = std::min<std::size_t>(bytes.size() - offset, 1u << 30);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
            stream.avail_in = static_cast<uInt>(take);
            offset += take;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = deflate(&stream, offset >= bytes.size() ? Z_FINISH : Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (status != Z_STREAM_END);
    deflateEnd(&stream);
    return out;
}

std::expected<std::string, std::string> decompress(std::string_view bytes, std::size_t max_output) {
    z_stream stream{};
    // 16 + MAX_WBITS: gzip framing only, with its header and checksum checked.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("cannot initialise zlib"));
    std::string out;
    std::size_t offset = 0;
    int status = Z_OK;
    char buffer[64 * 1024];
    while (true) {
        if (stream.avail_in == 0 && offset < bytes.size()) {
            auto take = std::min<std::size_t>(bytes.size() - offset, 1u << 30);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
            stream.avail_in = static_cast<uInt>(take);
            offset += take;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        auto produced = sizeof buffer - stream.avail_out;
        if (out.size() + produced > max_output) {
            inflateEnd(&stream);
            return std::unexpected(fmt::format("unpacked data exceeds {} bytes", max_output));
        }
        out.append(buffer, produced);
        if (status == Z_STREAM_END) {
            // Another member may follow (concatenated gzip files are one file).
            if (stream.avail_in == 0 && offset >= bytes.size()) break;
            if (inflateReset(&stream) != Z_OK) break;
            continue;
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && offset >= bytes.size()) {
            inflateEnd(&stream);
            return std::unexpected(std::string("unexpected end of data"));
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            std::string reason = stream.msg ? stream.msg : fmt::format("zlib error {}", status);
            inflateEnd(&stream);
            return std::unexpected(reason);
        }
    }
    inflateEnd(&stream);
    return out;
}

}  // namespace orvel_backend::gzip
