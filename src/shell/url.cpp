#include "shell/url.hpp"

#include "base/unicode.hpp"

#include <array>
#include <utility>

// The parser walks bytes, not code points. That gives the same result for
// valid UTF-8: every decision is made on an ASCII character, and every byte
// of a non-ASCII character is in each percent-encode set, so it is encoded
// byte by byte exactly as its code point would be.
namespace shell {
namespace {

constexpr int eof = -1;

using Set = bool (*)(unsigned char);

bool in_c0_control_set(unsigned char c) { return c <= 0x1F || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
           c == '|';
}

void percent_encode(std::string& out, unsigned char c, Set set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    if (!set(c)) {
        out.push_back(static_cast<char>(c));
        return;
    }
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 0xF]);
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c); }

bool is_forbidden_host_code_point(unsigned char c) {
    static constexpr std::string_view forbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
    return forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_special_scheme(std::string_view s) {
    return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

std::unexpected<std::string> invalid(std::string_view why) { return base::fail("invalid URL: " + std::string(why)); }

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const text::Decoded d = text::decode_at(s, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

// Leading and trailing C0 controls and spaces go, then every tab and newline.
std::string preprocess(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

base::Result<Ipv6> parse_ipv6(std::string_view in) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : eof; };
    const auto bad = invalid("the IPv6 address is malformed");
    if (at(p) == ':') {
        if (at(p + 1) != ':') return bad;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != eof) {
        if (piece == 8) return bad;
        if (at(p) == ':') {
            if (compress) return bad;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') { // a dotted IPv4 address fills the last two pieces
            if (length == 0 || piece > 6) return bad;
            p -= length;
            int numbers_seen = 0;
            while (at(p) != eof) {
                if (numbers_seen > 0) {
                    if (at(p) != '.' || numbers_seen >= 4) return bad;
                    ++p;
                }
                if (!is_digit(at(p))) return bad;
                std::optional<unsigned> number;
                while (is_digit(at(p))) {
                    const unsigned digit = at(p) - '0';
                    if (!number) {
                        number = digit;
                    } else if (*number == 0) {
                        return bad; // no leading zeros
                    } else {
                        number = *number * 10 + digit;
                    }
                    if (*number > 255) return bad;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *number);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return bad;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == eof) return bad;
        } else if (at(p) != eof) {
            return bad;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return bad;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t run = 0;
        while (i + run < 8 && address[i + run] == 0) ++run;
        if (run > best) {
            best = run;
            compress = i;
        }
        i += run ? run : 1;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (address[i] >> shift) & 0xF;
            if (digit == 0 && !started && shift != 0) continue;
            started = true;
            out.push_back(hex[digit]);
        }
        if (i != 7) out.push_back(':');
    }
    return out;
}

// An IPv6 address in brackets, else an opaque host: kept in its case,
// never decoded, with controls and non-ASCII percent-encoded.
base::Result<std::string> parse_host(std::string_view in) {
    if (!in.empty() && in.front() == '[') {
        if (in.size() < 2 || in.back() != ']') return invalid("the IPv6 address has no closing bracket");
        const Ipv6 address = TRY(parse_ipv6(in.substr(1, in.size() - 2)));
        return "[" + serialize_ipv6(address) + "]";
    }
    std::string out;
    for (char c : in) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_forbidden_host_code_point(byte)) return invalid("the host contains a forbidden character");
        percent_encode(out, byte, in_c0_control_set);
    }
    return out;
}

enum class State {
    scheme_start,
    scheme,
    path_or_authority,
    authority,
    host,
    port,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// The basic URL parser's states, without a base URL or a state override,
// for non-special schemes.
base::Result<Url> parse_preprocessed(const std::string& input) {
    Url url;
    State state = State::scheme_start;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    auto at = [&](std::size_t i) { return i < input.size() ? static_cast<unsigned char>(input[i]) : eof; };

    // A state may step the pointer back, even from the end, to hand the
    // current character to the next state; the walk ends once a state is
    // done with the end itself.
    for (std::size_t pointer = 0;; ++pointer) {
        const int c = at(pointer);
        switch (state) {
        case State::scheme_start:
            if (!is_alpha(c)) return invalid("it does not start with a scheme");
            buffer.push_back(lower(c));
            state = State::scheme;
            break;

        case State::scheme:
            if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                buffer.push_back(lower(c));
            } else if (c == ':') {
                if (is_special_scheme(buffer)) return base::fail(buffer + ": URLs are not supported here");
                url.scheme = std::exchange(buffer, {});
                if (at(pointer + 1) == '/') {
                    state = State::path_or_authority;
                    ++pointer;
                } else {
                    url.opaque_path.emplace();
                    state = State::opaque_path;
                }
            } else {
                return invalid("it does not start with a scheme");
            }
            break;

        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
            } else {
                state = State::path;
                --pointer;
            }
            break;

        case State::authority:
            if (c == '@') {
                if (at_sign_seen) buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char b : buffer) {
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    percent_encode(password_token_seen ? url.password : url.username, static_cast<unsigned char>(b),
                                   in_userinfo_set);
                }
                buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#') {
                if (at_sign_seen && buffer.empty()) return invalid("the host is missing");
                pointer -= buffer.size() + 1;
                buffer.clear();
                state = State::host;
            } else {
                buffer.push_back(static_cast<char>(c));
            }
            break;

        case State::host:
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) return invalid("the host is missing");
                url.host = TRY(parse_host(buffer));
                buffer.clear();
                state = State::port;
            } else if (c == eof || c == '/' || c == '?' || c == '#') {
                --pointer;
                url.host = TRY(parse_host(buffer)); // may be empty: "zanfer:///path"
                buffer.clear();
                state = State::path_start;
            } else {
                if (c == '[') inside_brackets = true;
                if (c == ']') inside_brackets = false;
                buffer.push_back(static_cast<char>(c));
            }
            break;

        case State::port:
            if (is_digit(c)) {
                buffer.push_back(static_cast<char>(c));
            } else if (c == eof || c == '/' || c == '?' || c == '#') {
                if (!buffer.empty()) {
                    unsigned long value = 0;
                    for (char d : buffer) {
                        value = value * 10 + static_cast<unsigned>(d - '0');
                        if (value > 65535) return invalid("the port is out of range");
                    }
                    url.port = static_cast<std::uint16_t>(value); // no default port to drop
                    buffer.clear();
                }
                state = State::path_start;
                --pointer;
            } else {
                return invalid("the port is not a number");
            }
            break;

        case State::path_start:
            if (c == '?') {
                url.query.emplace();
                state = State::query;
            } else if (c == '#') {
                url.fragment.emplace();
                state = State::fragment;
            } else if (c != eof) {
                state = State::path;
                if (c != '/') --pointer;
            }
            break;

        case State::path:
            if (c == eof || c == '/' || c == '?' || c == '#') {
                if (is_double_dot(buffer)) {
                    if (!url.path.empty()) url.path.pop_back();
                    if (c != '/') url.path.emplace_back();
                } else if (is_single_dot(buffer)) {
                    if (c != '/') url.path.emplace_back();
                } else {
                    url.path.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                }
            } else {
                percent_encode(buffer, static_cast<unsigned char>(c), in_path_set);
            }
            break;

        case State::opaque_path:
            if (c == '?') {
                url.query.emplace();
                state = State::query;
            } else if (c == '#') {
                url.fragment.emplace();
                state = State::fragment;
            } else if (c == ' ') {
                // Encoded before a query or fragment, so the path can never
                // end in a bare space that a later write-back would lose.
                const int next = at(pointer + 1);
                *url.opaque_path += next == '?' || next == '#' ? "%20" : " ";
            } else if (c != eof) {
                percent_encode(*url.opaque_path, static_cast<unsigned char>(c), in_c0_control_set);
            }
            break;

        case State::query:
            if (c == '#') {
                url.fragment.emplace();
                state = State::fragment;
            } else if (c != eof) {
                percent_encode(*url.query, static_cast<unsigned char>(c), in_query_set);
            }
            break;

        case State::fragment:
            if (c != eof) percent_encode(*url.fragment, static_cast<unsigned char>(c), in_fragment_set);
            break;
        }
        if (pointer >= input.size()) break;
    }
    return url;
}

} // namespace

base::Result<Url> parse_url(std::string_view text) {
    if (text.size() > max_url_length) return invalid("it is longer than " + std::to_string(max_url_length) + " bytes");
    if (!is_valid_utf8(text)) return invalid("it is not valid UTF-8");
    return parse_preprocessed(preprocess(text));
}

std::string serialize(const Url& url) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) out += ":" + url.password;
            out += "@";
        }
        out += *url.host;
        if (url.port) out += ":" + std::to_string(*url.port);
    }
    if (url.opaque_path) {
        out += *url.opaque_path;
    } else {
        // "zanfer:/.//x": without it the path's empty first segment would read back as a host.
        if (!url.host && url.path.size() > 1 && url.path[0].empty()) out += "/.";
        for (const std::string& segment : url.path) out += "/" + segment;
    }
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

} // namespace shell
