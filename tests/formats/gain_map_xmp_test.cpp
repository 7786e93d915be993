// SPDX-License-Identifier: MIT
// An Ultra HDR JPEG's XMP without its gain map's description: what names the gain map goes,
// every other property stays as written, and a packet left with none is no packet.
#include "formats/raster/gain_map_xmp.h"

#include <gtest/gtest.h>

#include <string>

namespace velmiro {
namespace {

// kOpen and kClose wrap every case and stay in every expected result except an emptied packet, so
// only the descriptions inside them change.
const std::string kOpen =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
const std::string kClose = "</rdf:RDF></x:xmpmeta>";
// These three declarations are dropped from a description that is kept. The second case expects
// them gone while xmlns:dc stays.
const std::string kNamespaces =
    " xmlns:Container=\"http://ns.google.com/photos/1.0/container/\""
    " xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\""
    " xmlns:hdrgm=\"http://ns.adobe.com/hdr-gain-map/1.0/\"";
// kDirectory lists the primary item and the gain map. Every case that holds it expects it removed.
const std::string kDirectory =
    "<Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item "
    "Item:Semantic=\"Primary\" Item:Mime=\"image/jpeg\"/></rdf:li><rdf:li "
    "rdf:parseType=\"Resource\"><Container:Item Item:Semantic=\"GainMap\" "
    "Item:Mime=\"image/jpeg\" Item:Length=\"159\"/></rdf:li></rdf:Seq></Container:Directory>";
const std::string kDc = " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
// The creator is a property unrelated to the gain map that must survive unchanged.
const std::string kCreator = "<dc:creator><rdf:Seq><rdf:li>Ada</rdf:li></rdf:Seq></dc:creator>";

TEST(GainMapXmp, LeavesOutTheGainMapAndKeepsTheRest) {
    // kept is the exact text expected back. An empty string means no packet at all, as for a
    // packet emptied or one that can't be parsed.
    const struct {
        std::string name, xmp, kept;
    } cases[] = {
        {"the gain map alone",
         kOpen + "<rdf:Description" + kNamespaces + " hdrgm:Version=\"1.0\">" + kDirectory +
             "</rdf:Description>" + kClose,
         ""},
        {"a creator beside it",
         kOpen + "<rdf:Description rdf:about=\"\"" + kNamespaces + kDc + " hdrgm:Version=\"1.0\">" +
             kDirectory + kCreator + "</rdf:Description>" + kClose,
         kOpen + "<rdf:Description rdf:about=\"\"" + kDc + ">" + kCreator + "</rdf:Description>" +
             kClose},
        {"a creator tool in a description of its own, in an xpacket",
         "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" + kOpen + "<rdf:Description" +
             kNamespaces + " hdrgm:Version=\"1.0\">" + kDirectory +
             "</rdf:Description>\n<rdf:Description xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
             "xmp:CreatorTool='Tool &amp; Co'/>" +
             kClose + "\n<?xpacket end=\"w\"?>",
         "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n" + kOpen +
             "<rdf:Description>"
             "</rdf:Description>\n<rdf:Description xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
             "xmp:CreatorTool='Tool &amp; Co'/>" +
             kClose + "\n<?xpacket end=\"w\"?>"},
        {"hdrgm's properties as elements, under a prefix of its own",
         kOpen + "<rdf:Description xmlns:g=\"http://ns.adobe.com/hdr-gain-map/1.0/\"" + kDc +
             "><g:Version>1.0</g:Version><!-- made by hand -->" + kCreator +
             "<g:GainMapMax>2.5</g:GainMapMax></rdf:Description>" + kClose,
         kOpen + "<rdf:Description" + kDc + "><!-- made by hand -->" + kCreator +
             "</rdf:Description>" + kClose},
        {"hdrgm's namespace the default one, beside an attribute of no namespace",
         kOpen + "<rdf:Description" + kDc + " about=\"x\">" + kCreator +
             "<Version xmlns=\"http://ns.adobe.com/hdr-gain-map/1.0/\">1.0</Version>"
             "</rdf:Description>" +
             kClose,
         kOpen + "<rdf:Description" + kDc + " about=\"x\">" + kCreator + "</rdf:Description>" +
             kClose},
        {"a packet that is not XML", kOpen + "<rdf:Description" + kNamespaces + kCreator, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xmpWithoutGainMap(c.xmp), c.kept);
    }
}

// A packet of a JPEG segment's size, its elements nested thousands deep, each declaring a
// namespace of its own, is edited all the same.
TEST(GainMapXmp, TakesADeeplyNestedPacket) {
    std::string opened, closed;
    // Elements are added until the opening tags reach 60000 bytes, each with its own prefix pN
    // bound to its own namespace. That comes to thousands of levels.
    for (int i = 0; opened.size() < 60000; ++i) {
        const std::string name = "p" + std::to_string(i) + ":e";
        opened += "<" + name + " xmlns:p" + std::to_string(i) + "=\"u:" + std::to_string(i) + "\">";
        // Prepending builds the closing tags innermost first, so they match the openings in
        // reverse.
        closed = "</" + name + ">" + closed;
    }
    const std::string xmp = kOpen + "<rdf:Description" + kNamespaces + kDc +
                            " hdrgm:Version=\"1.0\">" + opened + closed + "</rdf:Description>" +
                            kClose;
    // The nesting must come back verbatim. Only the gain map's declarations, its Version attribute
    // and the directory leave the description.
    EXPECT_EQ(xmpWithoutGainMap(xmp), kOpen + "<rdf:Description" + kDc + ">" + opened + closed +
                                          "</rdf:Description>" + kClose);
}

}  // namespace
}  // namespace velmiro
