/*
 * Packs integers, strings and diagnostics into a byte buffer and reads them back from a bounded
 * request. Most fields pass through one variable-length integer code: encodeCompressed and
 * decodeCompressed are exact inverses over the same base tables, so a change to one has to be
 * mirrored in the other. The writer appends to buf_, while the reader moves off_ through p_ and
 * keeps the first error it meets. Reader methods return false on failure, and strings are accepted
 * only after validUtf8 has passed them.
 */
#include "wire.h"

#include <cstring>
#include <limits>

namespace standin {

namespace {

// Bases of the positive forms (lead 0..7) and of the negative magnitudes
// (lead 8..15): each base is the previous one plus 256^(previous byte count).
constexpr uint64_t kPosBase[8] = {237ull,
                                  493ull,
                                  66029ull,
                                  16843245ull,
                                  4311810541ull,
                                  1103823438317ull,
                                  282578800148973ull,
                                  72340172838076909ull};
// Negative magnitudes start at 4 because -3 to -1 already fit the one-byte form, just as the
// positive table starts at 237, right after 236.
constexpr uint64_t kNegBase[8] = {4ull,
                                  260ull,
                                  65796ull,
                                  16843012ull,
                                  4311810308ull,
                                  1103823438084ull,
                                  282578800148740ull,
                                  72340172838076676ull};

// Stores the low n bytes of x, most significant first, by filling from the end. Higher bits are
// dropped, so the caller picks n large enough.
void putBE(uint8_t* out, uint64_t x, int n) {
  for (int i = n - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(x & 0xff);
    x >>= 8;
  }
}

}  // namespace

// Returns the number of bytes written, 1 to 9, so out needs room for 9. Values from -3 to 236
// become a single byte from 16 to 255, which leaves leads 0 to 15 free to mark the longer forms.
// For example, 1000 lies between bases 493 and 66029, so form 1 is chosen and 1000 - 493 = 507 is
// stored as 01 01 FB.
int encodeCompressed(int64_t v, uint8_t* out) {
  if (v >= -3 && v <= 236) {
    out[0] = static_cast<uint8_t>(v + 19);
    return 1;
  }
  const bool negative = v < 0;
  // Unsigned magnitude; the most negative value maps to 2^63 without overflow.
  const uint64_t m = negative ? (~static_cast<uint64_t>(v) + 1) : static_cast<uint64_t>(v);
  const uint64_t* base = negative ? kNegBase : kPosBase;
  // Form 7 is the fallback: the loop compares only up to base[7], since there is no further base
  // to test against.
  int form = 7;
  for (int i = 0; i < 7; ++i) {
    if (m < base[i + 1]) {
      form = i;
      break;
    }
  }
  const int n = form + 1;
  out[0] = static_cast<uint8_t>(negative ? 8 + form : form);
  putBE(out + 1, m - base[form], n);
  return n + 1;
}

// Returns the bytes consumed, or 0 when the input ends before the value is complete; *value is
// then left untouched. No lead byte is invalid in itself.
int decodeCompressed(const uint8_t* p, size_t avail, int64_t* value) {
  if (avail == 0) return 0;
  const uint8_t b = p[0];
  if (b >= 16) {
    *value = static_cast<int64_t>(b) - 19;
    return 1;
  }
  // The low three bits of the lead give the payload length less one, and bit 3 selects the
  // negative table.
  const int n = (b & 7) + 1;
  if (avail < static_cast<size_t>(n) + 1) return 0;
  uint64_t x = 0;
  for (int i = 1; i <= n; ++i) x = (x << 8) | p[i];
  const uint64_t m = (b < 8 ? kPosBase[b & 7] : kNegBase[b & 7]) + x;
  *value = b < 8 ? static_cast<int64_t>(m) : static_cast<int64_t>(~m + 1);
  return n + 1;
}

void WireWriter::integer(int64_t v) {
  uint8_t tmp[9];
  const int n = encodeCompressed(v, tmp);
  buf_.append(reinterpret_cast<const char*>(tmp), static_cast<size_t>(n));
}

// The prefix counts bytes, not characters, and no terminator follows.
void WireWriter::string(std::string_view s) {
  integer(static_cast<int64_t>(s.size()));
  buf_.append(s.data(), s.size());
}

void WireWriter::be16(uint16_t v) {
  byte(static_cast<uint8_t>(v >> 8));
  byte(static_cast<uint8_t>(v));
}

void WireWriter::be32(uint32_t v) {
  uint8_t t[4];
  putBE(t, v, 4);
  bytes(t, 4);
}

void WireWriter::be64(uint64_t v) {
  uint8_t t[8];
  putBE(t, v, 8);
  bytes(t, 8);
}

// Leaves out the leading token, which diagnostic() adds before calling this. The field order is
// part of the format.
void WireWriter::diagnosticBlock(int32_t native, int32_t serverKind, int32_t row,
                                 int32_t column, std::string_view sqlState,
                                 std::string_view message) {
  integer(native);
  integer(serverKind);
  integer(row);
  integer(column);
  string(sqlState);
  string(message);
}

void WireWriter::diagnostic(bool error, int32_t native, int32_t serverKind, int32_t row,
                            int32_t column, std::string_view sqlState,
                            std::string_view message) {
  byte(error ? TOK_ERROR : TOK_WARNING);
  diagnosticBlock(native, serverKind, row, column, sqlState, message);
}

// Only the first message is kept, so later failures can't hide the original cause. Returning false
// lets callers fail and return in one statement.
bool WireReader::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  return false;
}

bool WireReader::byte(uint8_t* out) {
  if (!ok()) return false;
  if (off_ >= n_) return fail("request truncated at offset " + std::to_string(off_));
  *out = p_[off_++];
  return true;
}

// Running out of input here records no error, so a caller can probe for more data without spoiling
// the reader.
bool WireReader::peek(uint8_t* out) const {
  if (!ok() || off_ >= n_) return false;
  *out = p_[off_];
  return true;
}

bool WireReader::int64(int64_t* out) {
  if (!ok()) return false;
  int64_t v = 0;
  const int used = decodeCompressed(p_ + off_, remaining(), &v);
  if (used == 0) return fail("invalid compressed length at offset " + std::to_string(off_));
  off_ += static_cast<size_t>(used);
  if (out) *out = v;
  return true;
}

bool WireReader::int32(int32_t* out) {
  if (!ok()) return false;
  if (off_ < n_) {
    const uint8_t b = p_[off_];
    // Leads with more than four payload bytes are refused before decoding, so they report overflow
    // even if the payload is also cut short.
    if (b < 16 && (b & 7) > 3)
      return fail("compressed length overflow at offset " + std::to_string(off_));
  }
  const size_t at = off_;
  int64_t v = 0;
  if (!int64(&v)) return false;
  // Still needed after the lead check, because a four-byte payload plus its base can exceed the
  // 32-bit range.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return fail("compressed length overflow at offset " + std::to_string(at));
  if (out) *out = static_cast<int32_t>(v);
  return true;
}

bool WireReader::string(std::string* out, bool* isNull) {
  const size_t at = off_;
  int32_t len = 0;
  if (!int32(&len)) return false;
  if (isNull) *isNull = (len == LEN_NULL);
  // Tested ahead of the sign check so that the null marker is never taken for a bad length. A null
  // leaves *out empty, so only isNull tells it from an empty string.
  if (len == LEN_NULL) {
    if (out) out->clear();
    return true;
  }
  if (len < 0) return fail("negative string length at offset " + std::to_string(at));
  if (static_cast<size_t>(len) > remaining())
    return fail("string truncated at offset " + std::to_string(at));
  std::string_view s(reinterpret_cast<const char*>(p_ + off_), static_cast<size_t>(len));
  // Validation comes before the copy and before off_ moves past the body, so rejected text never
  // reaches *out.
  if (!validUtf8(s)) return fail("invalid UTF-8 in string at offset " + std::to_string(at));
  if (out) out->assign(s.data(), s.size());
  off_ += static_cast<size_t>(len);
  return true;
}

bool WireReader::raw(size_t n, std::string* out) {
  if (!ok()) return false;
  // Comparing n with remaining(), rather than adding it to off_, avoids wraparound for huge n.
  if (n > remaining()) return fail("request truncated at offset " + std::to_string(off_));
  if (out) out->assign(reinterpret_cast<const char*>(p_ + off_), n);
  off_ += n;
  return true;
}

bool WireReader::skip(size_t n) { return raw(n, nullptr); }

bool validUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time: most text is ASCII.
    if (i + 8 <= n) {
      uint64_t eight;
      // memcpy avoids an unaligned read, and the mask tests every byte's top bit, so byte order
      // doesn't matter.
      std::memcpy(&eight, p + i, 8);
      if ((eight & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    const uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      extra = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      // Reached by stray continuation bytes (80 to BF) and by leads from F8 up.
      return false;
    }
    // The whole sequence must lie inside the text before its continuation bytes are read.
    if (i + static_cast<size_t>(extra) >= n) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    // Overlong forms, surrogates and values beyond Unicode.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
        (extra == 3 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

}  // namespace standin
