/*
 * Finds location properties in an XMP packet and overwrites them with as many spaces. XmpScanner
 * goes from one '<' to the next, keeps the open elements and the namespaces in force, and asks
 * isXmpLocation() about elements and ordinary attributes. Its finds are collected as byte ranges.
 * stripXmpLocation() writes to the packet after the scan has ended, because the scanner's names
 * are views into those same bytes. If the markup breaks one of the scanner's rules, the ranges are
 * dropped and the whole packet is blanked.
 */
#include "vantery/features/files/domain/photo_location/xmp.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantery/features/files/domain/photo_location/byte_reads.h"

namespace vantery::files {

namespace {

constexpr std::string_view kPhotoshopNs = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view kIptcCoreNs = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
constexpr std::string_view kIptcExtNs = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
constexpr std::string_view kDynamicMediaNs = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";

// Prefixes understood even where the packet does not declare them.
std::optional<std::string_view> wellKnownNamespace(std::string_view prefix) {
    if (prefix == "photoshop") {
        return kPhotoshopNs;
    }
    if (prefix == "Iptc4xmpCore") {
        return kIptcCoreNs;
    }
    if (prefix == "Iptc4xmpExt") {
        return kIptcExtNs;
    }
    if (prefix == "xmpDM") {
        return kDynamicMediaNs;
    }
    return std::nullopt;
}

bool containsLower(std::string_view lower, std::string_view needle) {
    return lower.find(needle) != std::string_view::npos;
}

// Derived from LocationFormatError so that the catch in stripXmpLocation() takes it and blanks the
// packet.
struct XmpSyntax : LocationFormatError {
    using LocationFormatError::LocationFormatError;
};

// Byte offsets into the packet; `end` is one past the last byte.
struct Range {
    size_t start;
    size_t end;
};

bool isBlankByte(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The name is split at its first colon: "photoshop:City" gives "photoshop" here and "City" from
// localOf(). Without a colon the prefix is empty, the key under which a default namespace is
// stored.
std::string_view prefixOf(std::string_view qname) {
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

std::string_view localOf(std::string_view qname) {
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

class XmpScanner {
public:
    explicit XmpScanner(Bytes bytes) : _b(bytes), _text(reinterpret_cast<const char *>(bytes.data()), bytes.size()) {}

    std::vector<Range> locationRanges() {
        size_t pos = 0;
        for (;;) {
            const size_t lt = _text.find('<', pos);
            if (lt == std::string_view::npos) {
                break;
            }
            // The longer openings are tested before "<!", which would match them too and end a
            // comment or CDATA section at the first '>' inside it.
            if (at(lt, "<!--")) {
                pos = skipPast(lt + 4, "-->");
            } else if (at(lt, "<![CDATA[")) {
                pos = skipPast(lt + 9, "]]>");
            } else if (at(lt, "<?")) {
                pos = skipPast(lt + 2, "?>");
            } else if (at(lt, "<!")) {
                pos = skipPast(lt + 2, ">");
            } else if (at(lt, "</")) {
                pos = endTag(lt);
            } else {
                pos = startTag(lt);
            }
        }
        // An element's range is added when its end tag is met, so an element left open could hide
        // a location that was never recorded.
        if (!_stack.empty()) {
            throw XmpSyntax("XMP: unclosed element");
        }
        // The list is moved out, so a scanner serves for one scan.
        return std::move(_ranges);
    }

private:
    // An element whose end tag is still to come. `lt` is the offset of its '<' if it is a location
    // property, else none.
    struct Open {
        std::string_view name;
        // The namespace declarations in force before this element's own.
        size_t declarationsBefore;
        std::optional<size_t> lt;
    };
    struct Attribute {
        std::string_view name;
        std::string_view value;
        Range range;
    };

    bool at(size_t pos, std::string_view opening) const { return _text.substr(pos, opening.size()) == opening; }

    size_t skipPast(size_t from, std::string_view terminator) const {
        const size_t end = _text.find(terminator, from);
        if (end == std::string_view::npos) {
            throw XmpSyntax("XMP: unterminated markup");
        }
        return end + terminator.size();
    }

    size_t skipBlanks(size_t p) const {
        while (p < _text.size() && isBlankByte(_b[p])) {
            ++p;
        }
        return p;
    }

    // The end of the name that starts at `from`.
    size_t name(size_t from) const {
        size_t p = from;
        while (p < _text.size()) {
            const unsigned char c = _b[p];
            if (isBlankByte(c) || c == '/' || c == '=' || c == '>') {
                break;
            }
            ++p;
        }
        if (p == from || p == _text.size()) {
            throw XmpSyntax("XMP: bad name");
        }
        return p;
    }

    // The innermost declaration wins, and the built-in prefixes count when there is none. A packet
    // that binds "photoshop" to some other namespace is therefore taken at its word.
    std::optional<std::string_view> namespaceOf(std::string_view prefix) const {
        const auto found = _scopes.find(prefix);
        if (found != _scopes.end() && !found->second.empty()) {
            return found->second.back();
        }
        return wellKnownNamespace(prefix);
    }

    // Declarations are kept as one stack per prefix, undone when their element ends: a packet
    // of many nested declarations costs no copies of the namespaces in force.
    void undeclareTo(size_t count) {
        while (_declarations.size() > count) {
            _scopes[_declarations.back()].pop_back();
            _declarations.pop_back();
        }
    }

    size_t endTag(size_t lt) {
        const size_t nameEnd = name(lt + 2);
        const std::string_view tagName = _text.substr(lt + 2, nameEnd - lt - 2);
        const size_t p = skipBlanks(nameEnd);
        if (p >= _text.size() || _b[p] != '>') {
            throw XmpSyntax("XMP: bad end tag");
        }
        // Tags must nest exactly. With a wrong match the range would run from one element's start
        // to another's end.
        if (_stack.empty() || _stack.back().name != tagName) {
            throw XmpSyntax("XMP: mismatched end tag");
        }
        const std::optional<size_t> start = _stack.back().lt;
        // The mark is read from the top of the stack, so this comes before the pop.
        undeclareTo(_stack.back().declarationsBefore);
        _stack.pop_back();
        if (start) {
            // From the '<' of the start tag to past the '>' of the end tag, so the content goes as
            // well. Ranges of nested elements may overlap, which does no harm when they are filled
            // with spaces.
            _ranges.push_back({*start, p + 1});
        }
        return p + 1;
    }

    // Works in three steps: gather the attributes, put the tag's namespace declarations in force,
    // then judge the attributes and the element. Returns the offset just past the tag.
    size_t startTag(size_t lt) {
        const size_t nameEnd = name(lt + 1);
        const std::string_view elementName = _text.substr(lt + 1, nameEnd - lt - 1);
        size_t p = nameEnd;
        bool empty = false;
        _attributes.clear();
        for (;;) {
            p = skipBlanks(p);
            if (p >= _text.size()) {
                throw XmpSyntax("XMP: unterminated tag");
            }
            if (_b[p] == '>') {
                ++p;
                break;
            }
            if (_b[p] == '/') {
                if (p + 1 >= _text.size() || _b[p + 1] != '>') {
                    throw XmpSyntax("XMP: bad tag end");
                }
                p += 2;
                empty = true;
                break;
            }
            const size_t attributeStart = p;
            const size_t attributeNameEnd = name(p);
            p = skipBlanks(attributeNameEnd);
            if (p >= _text.size() || _b[p] != '=') {
                throw XmpSyntax("XMP: attribute without value");
            }
            p = skipBlanks(p + 1);
            if (p >= _text.size() || (_b[p] != '"' && _b[p] != '\'')) {
                throw XmpSyntax("XMP: unquoted attribute");
            }
            const unsigned char quote = _b[p];
            const size_t valueStart = p + 1;
            size_t q = valueStart;
            // A '>' inside quotes is part of the value and does not end the tag, while '<' makes
            // the packet unreadable.
            while (q < _text.size() && _b[q] != quote) {
                if (_b[q] == '<') {
                    throw XmpSyntax("XMP: < in attribute");
                }
                ++q;
            }
            if (q >= _text.size()) {
                throw XmpSyntax("XMP: unterminated value");
            }
            p = q + 1;
            // The range runs from the name to the closing quote, so blanking it leaves a tag that
            // still parses.
            _attributes.push_back({_text.substr(attributeStart, attributeNameEnd - attributeStart),
                                   _text.substr(valueStart, q - valueStart),
                                   {attributeStart, p}});
        }

        const size_t declarationsBefore = _declarations.size();
        // Declarations are applied before a name is judged, because an attribute may use a prefix
        // declared further on in the same tag.
        for (const Attribute &a : _attributes) {
            std::optional<std::string_view> prefix;
            if (a.name == "xmlns") {
                prefix = std::string_view();
            } else if (a.name.starts_with("xmlns:")) {
                prefix = a.name.substr(6);
            }
            if (prefix) {
                _scopes[*prefix].push_back(a.value);
                _declarations.push_back(*prefix);
            }
        }

        for (const Attribute &a : _attributes) {
            if (a.name == "xmlns" || a.name.starts_with("xmlns:")) {
                continue;
            }
            const std::string_view prefix = prefixOf(a.name);
            // An attribute without a prefix has no namespace, even under a default one; an element
            // without a prefix does take the default.
            const std::optional<std::string_view> attributeNs =
                a.name.find(':') == std::string_view::npos ? std::nullopt : namespaceOf(prefix);
            if (isXmpLocation(attributeNs, localOf(a.name))) {
                _ranges.push_back(a.range);
            }
        }

        // Judged before undeclareTo() below, since an empty element may declare the namespace of
        // its own name.
        const bool location = isXmpLocation(namespaceOf(prefixOf(elementName)), localOf(elementName));
        if (!empty) {
            // Elements that are not locations are pushed too, because endTag() compares names with
            // the top of the stack.
            _stack.push_back({elementName, declarationsBefore, location ? std::optional<size_t>(lt) : std::nullopt});
        } else {
            undeclareTo(declarationsBefore);
            if (location) {
                _ranges.push_back({lt, p});
            }
        }
        return p;
    }

    Bytes _b;
    std::string_view _text;
    std::vector<Open> _stack;
    std::vector<Range> _ranges;
    std::vector<Attribute> _attributes;
    // For each prefix the namespaces declared so far, innermost last.
    std::unordered_map<std::string_view, std::vector<std::string_view>> _scopes;
    // Prefixes in the order they were declared. Its size serves as the mark to which undeclareTo()
    // goes back.
    std::vector<std::string_view> _declarations;
};

}  // namespace

// The coordinate words are matched without regard to case, so "GPSAltitude" and "DestLongitude"
// both count. The schema names below must match exactly and in their own namespace: "City" counts
// in the photoshop namespace and nowhere else.
bool isXmpLocation(std::optional<std::string_view> ns, std::string_view localName) {
    std::string lower(localName);
    // Just A to Z are lowered, so the result does not depend on the locale and bytes of other
    // characters stay as they are.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    if (lower.starts_with("gps") || containsLower(lower, "latitude") || containsLower(lower, "longitude")) {
        return true;
    }
    if (!ns) {
        return false;
    }
    if (*ns == kPhotoshopNs) {
        return localName == "City" || localName == "State" || localName == "Country";
    }
    if (*ns == kIptcCoreNs) {
        return localName == "Location" || localName == "CountryCode";
    }
    if (*ns == kIptcExtNs) {
        return localName == "LocationCreated" || localName == "LocationShown";
    }
    if (*ns == kDynamicMediaNs) {
        return localName == "shotLocation";
    }
    return false;
}

bool stripXmpLocation(Bytes packet) {
    std::vector<Range> ranges;
    try {
        ranges = XmpScanner(packet).locationRanges();
    } catch (const LocationFormatError &) {
        return bytes::fill(packet, ' ');
    }
    // Spaces replace the bytes one for one, so the offsets of the ranges still to come stay right.
    for (const Range &r : ranges) {
        std::fill(packet.begin() + std::ptrdiff_t(r.start), packet.begin() + std::ptrdiff_t(r.end), ' ');
    }
    return !ranges.empty();
}

}  // namespace vantery::files
