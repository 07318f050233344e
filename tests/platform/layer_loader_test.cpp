#include "platform/layer_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <QImage>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/accessibility_reader.h"
#include "platform/audio_decoder.h"
#include "platform/calendar_store.h"
#include "platform/document_files.h"
#include "platform/keyring_layer.h"
#include "platform/mail_message.h"
#include "platform/media_layer.h"
#include "platform/spell_checker.h"
#include "platform/streaming_converter.h"
#include "platform/speech_synthesizer.h"
#include "platform/text_recognition.h"
#include "process_probe.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;

bool loaded(const std::string& library) { return test::hasMapped(getpid(), library); }

// The one test of this program that opens layers: each heavy layer comes
// with its first use, not with the platform library.
TEST(LayerLoader, EachLayerOpensWithItsFirstUse) {
  struct Case {
    const char* layer;
    std::function<void()> firstUse;
    std::vector<std::string> libraries;
  } cases[] = {
      // First: the mail, keyring and calendar layers' libraries bring GIO too.
      {"desktop", [] { EXPECT_FALSE(AccessibilityReader::shared().isSecureInputActive()); },
       {"libvelmo_desktop.so", "libatspi", "libgio-2.0"}},
      // Next: the media, OCR and calendar layers bring libssl too. (This
      // program links libcrypto itself.)
      {"mail",
       [] { EXPECT_EQ(MailMessage::parse("Subject: Hello\r\n\r\nBody\r\n").subject, "Hello"); },
       {"libvelmo_mail.so", "libgmime", "libssl"}},
      // Before the media layer, which brings FFmpeg's resampler too.
      {"resampler",
       [] {
         StreamingConverter converter({AudioFormat::Sample::int16, 16000, 1});
         AudioBlock block{{AudioFormat::Sample::float32, 48000, 2}, {}};
         block.bytes.resize(4800 * block.format.bytesPerFrame());
         const std::optional<AudioBlock> converted = converter.convert(block);
         ASSERT_TRUE(converted.has_value());
         EXPECT_GT(converted->frames(), 0u);
       },
       {"libvelmo_resampler.so", "libswresample", "libavutil"}},
      // Opened without a call to the bus, which this test has none of.
      {"keyring", [] { EXPECT_NE(KeyringLayer::get().secretService(), nullptr); },
       {"libvelmo_keyring.so", "libsecret-1"}},
      {"media",
       [] {
         const AudioDecoder::Info info =
             AudioDecoder::probe(std::string(VELMO_TEST_DATA_DIR) + "/audio/speech.mp3");
         EXPECT_EQ(info.codec, "mp3");
       },
       {"libvelmo_media.so", "libavcodec", "libavformat", "libpocketsphinx"}},
      {"ocr",
       [] {
         TextRecognition engine(TextRecognition::Options{{"eng"}, std::chrono::milliseconds(15000), {}});
         QImage blank(64, 32, QImage::Format_RGB32);
         blank.fill(Qt::white);
         EXPECT_TRUE(engine.read(blank).empty());
       },
       {"libvelmo_ocr.so", "libtesseract", "liblept"}},
      {"calendar", [] { EXPECT_NE(makeEdsCalendarStore(), nullptr); },
       {"libvelmo_calendar.so", "libecal", "libedataserver"}},
      {"documents",
       [] {
         const fs::path file = fs::temp_directory_path() / ("velmo-layer-" + std::to_string(::getpid()) + ".pdf");
         std::ofstream(file) << "not a pdf\n";
         EXPECT_EQ(DocumentFiles::pdfText(file.string()), std::nullopt);
         fs::remove(file);
       },
       {"libvelmo_documents.so", "libpoppler"}},
      {"voices", [] { EXPECT_GE(SpeechSynthesizer::sampleRate(), 0); }, {"libvelmo_voices.so", "libespeak-ng"}},
      {"spelling",
       [] {
         SpellChecker checker;
         EXPECT_TRUE(checker.isMisspelled("recieve", "en_US"));
       },
       {"libvelmo_spelling.so", "libhunspell"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    ASSERT_FALSE(LayerLoader::isOpen(c.layer));
    for (const std::string& library : c.libraries)
      EXPECT_FALSE(loaded(library)) << library << " is loaded before its first use";
    c.firstUse();
    EXPECT_TRUE(LayerLoader::isOpen(c.layer));
    for (const std::string& library : c.libraries) EXPECT_TRUE(loaded(library)) << library;
  }
  EXPECT_NE(MediaLayer::ifOpen(), nullptr);
  // Failures inside a layer come out as the component's own.
  EXPECT_THROW(AudioDecoder::decodeBytes("no sound here", 16000, 1), AudioDecoder::Error);
}

// A layer that is not there, or a file of that name that is no library,
// gives the sentence the user sees (naming the file), never a crash.
TEST(LayerLoader, AMissingOrDamagedLayerSaysSo) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const fs::path damaged = fs::path(self).parent_path() / ("libvelmo_damaged" + std::to_string(::getpid()) + ".so");
  std::ofstream(damaged) << "not a library\n";
  struct Remove {
    fs::path path;
    ~Remove() { fs::remove(path); }
  } remove{damaged};

  struct Case {
    std::string layer;
    std::string says;
  } cases[] = {
      {"absent", "libvelmo_absent.so: it is not in Velmo's folder"},
      {"damaged" + std::to_string(::getpid()), "libvelmo_damaged" + std::to_string(::getpid()) + ".so: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    try {
      LayerLoader::factory(c.layer);
      ADD_FAILURE() << "opened";
    } catch (const LayerLoader::Missing& missing) {
      const std::string text = missing.what();
      EXPECT_NE(text.find("Part of Velmo is missing or damaged ("), std::string::npos) << text;
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
      EXPECT_NE(text.find("Reinstall Velmo to use this."), std::string::npos) << text;
    }
    EXPECT_FALSE(LayerLoader::isOpen(c.layer));
  }
}

}  // namespace
}  // namespace velmo
