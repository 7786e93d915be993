// SPDX-License-Identifier: MIT
#include "formats/raster/gain_map_xmp.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace velmiro {
namespace {

// Each prefix's names, the innermost declaration last.
using Namespaces = std::map<std::string_view, std::vector<std::string_view>, std::less<>>;

// The namespaces that say a gain map follows: hdrgm's, and the container's items.
bool describesGainMap(std::string_view uri) {
    // Whole namespace names are compared exactly and no prefix is looked at, so whatever prefix is
    // bound to one of these, its elements and attributes are caught.
    return uri == "http://ns.adobe.com/hdr-gain-map/1.0/" ||
           uri == "http://ns.google.com/photos/1.0/container/" ||
           uri == "http://ns.google.com/photos/1.0/container/item/";
}

constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// The name, value and text are views into the packet, valid only while the editor's string_view
// is. Keeping `text` lets a kept attribute be copied out exactly as written, with its quotes and
// spacing.
struct Attribute {
    std::string_view name, value, text;  // text: the whole name="value"
};

// A start, end or empty-element tag, with its attributes in written order.
struct Tag {
    std::string_view name;
    std::vector<Attribute> attributes;
    bool closing = false, empty = false;  // </name>, <name/>
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The tag that `text` begins with (past its '<'), and where it ends; none where it is no tag.
std::optional<Tag> readTag(std::string_view text, std::size_t& at) {
    // On success `at` ends just past the '>' or '/>'. On failure it is left wherever parsing
    // stopped, and run then gives up on the whole packet.
    Tag tag;
    auto skipSpace = [&] {
        while (at < text.size() && isSpace(text[at])) ++at;
    };
    auto readName = [&] {
        const std::size_t from = at;
        while (at < text.size() && !isSpace(text[at]) && text[at] != '>' && text[at] != '/' &&
               text[at] != '=')
            ++at;
        return text.substr(from, at - from);
    };
    // Assigning ++at makes `closing` true, because the index is nonzero. A closing tag's
    // attributes are parsed like any other tag's.
    if (at < text.size() && text[at] == '/') tag.closing = ++at;
    tag.name = readName();
    for (;;) {
        skipSpace();
        // An empty name (as in "<>" or "< x>") or text that ends inside the tag makes the tag
        // unreadable.
        if (at >= text.size() || tag.name.empty()) return std::nullopt;
        if (text[at] == '>') return ++at, tag;
        if (text.substr(at, 2) == "/>") return at += 2, tag.empty = true, tag;
        const std::size_t from = at;
        Attribute attribute{readName(), {}, {}};
        skipSpace();
        if (at >= text.size() || text[at] != '=') return std::nullopt;
        ++at;
        skipSpace();
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return std::nullopt;
        // The value ends at the next quote of its own kind, so a single-quoted value may hold
        // double quotes. No entity is decoded.
        const std::size_t end = text.find(text[at], at + 1);
        if (end == std::string_view::npos) return std::nullopt;
        attribute.value = text.substr(at + 1, end - at - 1);
        at = end + 1;
        attribute.text = text.substr(from, at - from);
        tag.attributes.push_back(attribute);
    }
}

// xmlns="name" (the default namespace, prefix "") or xmlns:prefix="name".
bool isDeclaration(const Attribute& attribute) {
    return attribute.name == "xmlns" || attribute.name.starts_with("xmlns:");
}

std::string_view prefixOf(std::string_view name) {
    const std::size_t colon = name.find(':');
    // A name without a colon gives the empty prefix, which is the key that take files the default
    // namespace under.
    return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

std::string_view namespaceOf(std::string_view name, const Namespaces& namespaces) {
    const auto found = namespaces.find(prefixOf(name));
    // A prefix that was never declared, or whose declarations have all gone out of scope, resolves
    // to an empty name. That name matches neither kRdf nor any gain-map namespace.
    return found == namespaces.end() || found->second.empty() ? std::string_view{}
                                                              : found->second.back();
}

// An attribute without a prefix is in no namespace, the default one being for elements alone.
std::string_view attributeNamespaceOf(std::string_view name, const Namespaces& namespaces) {
    return name.find(':') == std::string_view::npos ? std::string_view{}
                                                    : namespaceOf(name, namespaces);
}

// Where a node element's attribute is a property, not its name or a declaration.
bool isProperty(const Attribute& attribute, const Namespaces& namespaces) {
    // Namespace declarations and xml: attributes are never properties. Any attribute outside RDF's
    // namespace is a property.
    if (isDeclaration(attribute) || attribute.name.starts_with("xml:")) return false;
    if (attributeNamespaceOf(attribute.name, namespaces) != kRdf) return true;
    // Within RDF's namespace, only about, ID and nodeID are excluded. Any other rdf: attribute
    // still counts as a property.
    const std::string_view local = attribute.name.substr(attribute.name.find(':') + 1);
    return local != "about" && local != "ID" && local != "nodeID";
}

// Copies `xmp` through, leaving out the gain map's elements and attributes, and counts the
// properties kept on the node elements inside rdf:RDF.
class Editor {
  public:
    explicit Editor(std::string_view xmp) : xmp_(xmp) {}

    std::string run() {
        // Text between tags is copied only while no left-out element is open. After the last '<',
        // `npos - at` is a length that reaches to the end of the packet.
        for (std::size_t at = 0; at < xmp_.size();) {
            const std::size_t open = xmp_.find('<', at);
            if (skipping_ == 0) out_ += xmp_.substr(at, open - at);
            if (open == std::string_view::npos) break;
            at = open + 1;
            // A '<' that begins neither a passed-over construct nor a readable tag abandons the
            // edit, so the result is an empty packet.
            if (!passOver(at) && !take(at)) return {};
        }
        // The result is empty if an element or a left-out element is still open, or if no property
        // is left.
        return skipping_ == 0 && scopes_.empty() && properties_ > 0 ? out_ : std::string();
    }

  private:
    // Comments, processing instructions (the xpacket wrapper), CDATA and declarations.
    bool passOver(std::size_t& at) {
        // The order matters. "!--" and "![CDATA[" must be tried before the bare "!", which would
        // otherwise end a comment or CDATA at its first '>'.
        for (const auto& [begin, end] :
             {std::pair<std::string_view, std::string_view>{"!--", "-->"},
              {"?", "?>"},
              {"![CDATA[", "]]>"},
              {"!", ">"}}) {
            if (xmp_.substr(at, begin.size()) != begin) continue;
            const std::size_t close = xmp_.find(end, at + begin.size());
            // An unterminated construct runs to the end of the packet and is copied whole.
            const std::size_t after =
                close == std::string_view::npos ? xmp_.size() : close + end.size();
            // Starting at `at - 1` reaches back to the '<' that run stepped past.
            if (skipping_ == 0) out_ += xmp_.substr(at - 1, after - at + 1);
            at = after;
            return true;
        }
        return false;
    }

    bool take(std::size_t& at) {
        std::optional<Tag> tag = readTag(xmp_, at);
        if (!tag) return false;
        if (skipping_ > 0) {
            // Inside a left-out element only depth is tracked: a start tag adds one, an end tag
            // takes one away, and an empty tag does neither. Names and declarations there are not
            // checked.
            skipping_ += tag->closing ? -1 : tag->empty ? 0 : 1;
            return true;
        }
        if (tag->closing) return close(*tag);
        Scope scope{tag->name, {}};
        for (const Attribute& a : tag->attributes)
            if (isDeclaration(a)) {
                // Removing the six characters of "xmlns:" leaves the prefix, so "xmlns:x" gives
                // "x". The min turns a bare "xmlns" into the empty prefix, the default namespace.
                scope.declared.push_back(a.name.substr(std::min<std::size_t>(a.name.size(), 6)));
                // Declarations are recorded before the element's own name is resolved, because an
                // element may declare the prefix it uses itself.
                namespaces_[scope.declared.back()].push_back(a.value);
            }
        if (describesGainMap(namespaceOf(tag->name, namespaces_))) {
            // An empty element is dropped whole. Otherwise skipping starts at depth 1 and ends
            // with its matching end tag. Either way its declarations are undone at once, since it
            // never enters scopes_.
            skipping_ = tag->empty ? 0 : 1;
            leave(scope);
            return true;
        }
        const int depth = int(scopes_.size());
        // When rdf:RDF sits at depth d, its node elements (such as rdf:Description) are at d+1 and
        // their child elements at d+2. Each kept child element counts as one property.
        if (rdfDepth_ >= 0 && depth == rdfDepth_ + 2) ++properties_;
        out_ += "<";
        out_ += tag->name;
        for (const Attribute& a : tag->attributes) {
            // Declarations of gain-map namespaces are dropped along with the attributes in them,
            // so the output declares none of those namespaces.
            const bool declaresGainMap = isDeclaration(a) && describesGainMap(a.value);
            if (declaresGainMap || describesGainMap(attributeNamespaceOf(a.name, namespaces_)))
                continue;
            if (rdfDepth_ >= 0 && depth == rdfDepth_ + 1 && isProperty(a, namespaces_))
                ++properties_;
            out_ += " ";
            out_ += a.text;
        }
        out_ += tag->empty ? "/>" : ">";
        // Only the first rdf:RDF is recorded. It is recorded after its tag is written, so its own
        // attributes are never counted as properties.
        if (rdfDepth_ < 0 && namespaceOf(tag->name, namespaces_) == kRdf &&
            tag->name.ends_with(":RDF"))
            rdfDepth_ = depth;
        if (tag->empty)
            leave(scope);
        else
            scopes_.push_back(std::move(scope));
        return true;
    }

    bool close(const Tag& tag) {
        // An end tag must match the innermost open element by its name as written. Any mismatch
        // fails the edit.
        if (scopes_.empty() || scopes_.back().name != tag.name) return false;
        leave(scopes_.back());
        scopes_.pop_back();
        // Closing rdf:RDF brings scopes_ back down to its recorded depth, which ends the counting
        // of properties.
        if (int(scopes_.size()) == rdfDepth_) rdfDepth_ = -1;
        out_ += "</";
        out_ += tag.name;
        out_ += ">";
        return true;
    }

    struct Scope {
        std::string_view name;
        std::vector<std::string_view> declared;  // the prefixes it declares
    };
    // Its declarations go out of scope with it.
    void leave(const Scope& scope) {
        // Each prefix the scope declared loses its innermost binding, which uncovers any outer
        // declaration of the same prefix.
        for (const std::string_view prefix : scope.declared) namespaces_[prefix].pop_back();
    }
    std::string_view xmp_;
    std::string out_;
    std::vector<Scope> scopes_;
    Namespaces namespaces_;
    int skipping_ = 0;    // how deep inside an element left out
    int rdfDepth_ = -1;   // rdf:RDF's depth while inside it
    int properties_ = 0;  // properties kept
};

}  // namespace

std::string xmpWithoutGainMap(std::string_view xmp) {
    return Editor(xmp).run();
}

}  // namespace velmiro
