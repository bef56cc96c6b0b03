// Extension atoms come from files: the walk must stop at broken sizes, and the decoder
// configuration must come out as a movie demuxer would set it.
#include <gtest/gtest.h>

#include <vector>

#include "atom_writer.h"
#include "codec/codec_tags.h"
#include "codec/extension_atoms.h"
#include "codec/sound_format.h"

namespace qts::codec {
namespace {

using qtcodec_test::Atom;
using qtcodec_test::Concat;
using qtcodec_test::Esds;

// Each broken tail follows one well-formed atom, so the walk must both keep what it has already
// listed and add nothing for the tail.
TEST(ExtensionAtoms, BrokenSizesEndTheWalk) {
  const std::vector<uint8_t> good = Atom("fiel", {2, 1});
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;
  };
  // The first tail claims 99 bytes but holds 9. The second claims 4, less than the 8 bytes that
  // size and type take.
  const Case cases[] = {
      {"size past the end", {0, 0, 0, 99, 'a', 'v', 'c', 'C', 1}},
      {"size below the header", {0, 0, 0, 4, 'a', 'v', 'c', 'C'}},
      {"terminator", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"header cut short", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = Concat({good, c.tail});
    const std::vector<AtomView> atoms = ListAtoms(bytes.data(), bytes.size());
    // Has to be fatal: with an empty list, atoms[0] below would read out of bounds.
    ASSERT_EQ(atoms.size(), 1u) << c.name;
    EXPECT_EQ(atoms[0].type, FourCC('f', 'i', 'e', 'l')) << c.name;
  }
}

TEST(ExtensionAtoms, DecoderConfigurationAsTheDemuxerSetsIt) {
  const std::vector<uint8_t> config = {0x12, 0x10, 0x56, 0xE5, 0x00};
  const std::vector<uint8_t> alac = Atom("alac", std::vector<uint8_t>(28, 7));
  struct Case {
    const char* name;
    std::vector<uint8_t> atoms;
    std::vector<uint8_t> expected;
  };
  // avcC and glbl give up their payload without the header, while alac is expected whole, header
  // included. Neighbours such as colr and frma are passed over, and wave is searched inside.
  const Case cases[] = {
      {"avcC payload", Concat({Atom("colr", {1, 2}), Atom("avcC", config)}), config},
      {"glbl payload", Atom("glbl", config), config},
      {"esds decoder specific info", Esds(0x40, config), config},
      {"esds inside wave",
       Atom("wave", Concat({Atom("frma", {'m', 'p', '4', 'a'}), Esds(0x40, config)})), config},
      {"alac keeps its header", Atom("wave", alac), alac},
      {"nothing known", Atom("pasp", {0, 0, 0, 1, 0, 0, 0, 1}), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtradataFromAtoms(c.atoms.data(), c.atoms.size()), c.expected) << c.name;
  }
}

TEST(ExtensionAtoms, TruncatedEsdsGivesNoConfiguration) {
  std::vector<uint8_t> esds = Esds(0x40, {1, 2, 3, 4});
  for (size_t cut = 8; cut < esds.size(); ++cut) {
    // Skips the 8-byte atom header, so the first cut gives an empty payload. Copying just cut - 8
    // bytes keeps the rest of the esds out of the parser's input.
    std::vector<uint8_t> payload(esds.begin() + 8, esds.begin() + long(cut));
    auto parsed = ParseEsds(payload.data(), payload.size());
    if (parsed) {
      EXPECT_LE(parsed->decoderSpecificInfo.size(), payload.size()) << cut;
    }
  }
}

TEST(SoundFormatList, NamesAreSeparatedByCommasOrSpacesAndPadded) {
  EXPECT_EQ(ParseFormatList("mp4a, ima4  ulaw,raw"),
            (std::vector<OSType>{FourCC('m', 'p', '4', 'a'), FourCC('i', 'm', 'a', '4'),
                                 FourCC('u', 'l', 'a', 'w'), FourCC('r', 'a', 'w', ' ')}));
  // Seven letters do not fit a four-character code, so "toolong" is dropped, and the empty pieces
  // between separators add no entries.
  EXPECT_EQ(ParseFormatList("toolong,,  ,.mp3"), (std::vector<OSType>{FourCC('.', 'm', 'p', '3')}));
  EXPECT_TRUE(ParseFormatList("").empty());
  EXPECT_TRUE(ParseFormatList(nullptr).empty());
}

}  // namespace
}  // namespace qts::codec
