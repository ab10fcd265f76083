/*
 * Answers the language-list request from a fixed table of language codes, each with its display
 * name in seven interface languages. The request's `to` parameter picks which of those seven name
 * columns is used, by its position in kUiLanguages. live_speech_languages_, filled from outside
 * through set_live_speech_languages, marks the entries the live stream can transcribe. The reply
 * keeps the table's order.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "api/app.h"

namespace lexora::api {
namespace {

// One row of the reply: a base code and its names, indexed by the position of an interface
// language in kUiLanguages, so names[1] is the name shown in the Chinese interface.
struct Language {
  std::string_view code;
  // Names in the UI languages, in the order of kUiLanguages.
  std::array<std::string_view, 7> names;
};

// This is the column order of every names array. Both this list and each row of kLanguages are
// fixed at seven, so adding an interface language means extending them together.
constexpr std::array<std::string_view, 7> kUiLanguages{"en", "zh", "ar", "fr", "hi", "ru", "sw"};

// The languages the speech service transcribes and translates.
constexpr Language kLanguages[] = {
    {"en", {"English", "英语", "الإنجليزية", "anglais", "अंग्रेज़ी", "английский", "Kiingereza"}},
    {"zh", {"Chinese (Simplified)", "中文（简体）", "الصينية (المبسطة)", "chinois (simplifié)", "चीनी (सरलीकृत)", "китайский (упрощённый)", "Kichina (Kilichorahisishwa)"}},
    {"es", {"Spanish", "西班牙语", "الإسبانية", "espagnol", "स्पेनिश", "испанский", "Kihispania"}},
    {"fr", {"French", "法语", "الفرنسية", "français", "फ़्रेंच", "французский", "Kifaransa"}},
    {"de", {"German", "德语", "الألمانية", "allemand", "जर्मन", "немецкий", "Kijerumani"}},
    {"ja", {"Japanese", "日语", "اليابانية", "japonais", "जापानी", "японский", "Kijapani"}},
    {"ko", {"Korean", "韩语", "الكورية", "coréen", "कोरियाई", "корейский", "Kikorea"}},
    {"ru", {"Russian", "俄语", "الروسية", "russe", "रूसी", "русский", "Kirusi"}},
    {"ar", {"Arabic", "阿拉伯语", "العربية", "arabe", "अरबी", "арабский", "Kiarabu"}},
    {"hi", {"Hindi", "印地语", "الهندية", "hindi", "हिन्दी", "хинди", "Kihindi"}},
    {"pt", {"Portuguese", "葡萄牙语", "البرتغالية", "portugais", "पुर्तगाली", "португальский", "Kireno"}},
    {"it", {"Italian", "意大利语", "الإيطالية", "italien", "इतालवी", "итальянский", "Kiitaliano"}},
    {"nl", {"Dutch", "荷兰语", "الهولندية", "néerlandais", "डच", "нидерландский", "Kiholanzi"}},
    {"sv", {"Swedish", "瑞典语", "السويدية", "suédois", "स्वीडिश", "шведский", "Kiswidi"}},
    {"pl", {"Polish", "波兰语", "البولندية", "polonais", "पोलिश", "польский", "Kipolandi"}},
    {"tr", {"Turkish", "土耳其语", "التركية", "turc", "तुर्की", "турецкий", "Kituruki"}},
    {"vi", {"Vietnamese", "越南语", "الفيتنامية", "vietnamien", "वियतनामी", "вьетнамский", "Kivietinamu"}},
    {"th", {"Thai", "泰语", "التايلاندية", "thaï", "थाई", "тайский", "Kithai"}},
    {"id", {"Indonesian", "印尼语", "الإندونيسية", "indonésien", "इंडोनेशियाई", "индонезийский", "Kiindonesia"}},
    {"ms", {"Malay", "马来语", "الملايو", "malais", "मलय", "малайский", "Kimalei"}},
    {"uk", {"Ukrainian", "乌克兰语", "الأوكرانية", "ukrainien", "यूक्रेनियाई", "украинский", "Kiukreni"}},
    {"cs", {"Czech", "捷克语", "التشيكية", "tchèque", "चेक", "чешский", "Kicheki"}},
    {"el", {"Greek", "希腊语", "اليونانية", "grec", "यूनानी", "греческий", "Kigiriki"}},
    {"he", {"Hebrew", "希伯来语", "العبرية", "hébreu", "हिब्रू", "иврит", "Kiebrania"}},
    {"da", {"Danish", "丹麦语", "الدانمركية", "danois", "डेनिश", "датский", "Kidenmaki"}},
    {"fi", {"Finnish", "芬兰语", "الفنلندية", "finnois", "फ़िनिश", "финский", "Kifini"}},
    {"no", {"Norwegian", "挪威语", "النرويجية", "norvégien", "नॉर्वेजियन", "норвежский", "Kinorwe"}},
    {"hu", {"Hungarian", "匈牙利语", "الهنغارية", "hongrois", "हंगेरियन", "венгерский", "Kihungaria"}},
    {"ro", {"Romanian", "罗马尼亚语", "الرومانية", "roumain", "रोमानियाई", "румынский", "Kiromania"}},
    {"bn", {"Bengali", "孟加拉语", "البنغالية", "bengali", "बंगाली", "бенгальский", "Kibengali"}},
    {"ta", {"Tamil", "泰米尔语", "التاميلية", "tamoul", "तमिल", "тамильский", "Kitamil"}},
    {"fa", {"Persian", "波斯语", "الفارسية", "persan", "फ़ारसी", "персидский", "Kiajemi"}},
    {"ur", {"Urdu", "乌尔都语", "الأردية", "ourdou", "उर्दू", "урду", "Kiurdu"}},
    {"sw", {"Swahili", "斯瓦希里语", "السواحلية", "swahili", "स्वाहिली", "суахили", "Kiswahili"}},
    {"tl", {"Filipino", "菲律宾语", "الفلبينية", "filipino", "फ़िलिपीनो", "филиппинский", "Kifilipino"}},
    {"yue", {"Cantonese", "粤语", "الكانتونية", "cantonais", "कैंटोनीज़", "кантонский", "Kikantoni"}},
};

}  // namespace

Response App::language_list(Ctx& ctx) {
  std::string to = ctx.req.param("to");
  // A regional tag (zh-CN, fr_FR) falls back to its language; an unknown one to English.
  std::string base = to.substr(0, to.find_first_of("-_"));
  // Lower-casing makes "ZH-cn" find "zh" just as "zh-CN" does. The cast through unsigned char
  // keeps tolower defined for bytes above 127.
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Index into kUiLanguages and into every names array. It stays 0 (English) when nothing matches,
  // as for "pt" or an empty `to`. Traced: "fr_FR" cuts to "fr" and gives 3, and "zh-CN" cuts to
  // "zh" and gives 1.
  std::size_t ui = 0;
  for (std::size_t i = 0; i < kUiLanguages.size(); ++i) {
    if (kUiLanguages[i] == base) ui = i;
  }
  json list = json::array();
  // Every table entry is listed, whatever live speech covers. Codes without an interface column,
  // such as "es" or "yue", still get a name in the chosen column.
  for (const auto& lang : kLanguages) {
    // "live_speech": whether this service can transcribe speech in the language (clients that do
    // not know the field ignore it).
    bool live = std::find(live_speech_languages_.begin(), live_speech_languages_.end(), lang.code) !=
                live_speech_languages_.end();
    // live_speech_languages_ holds base codes and the match is exact, so only an entry whose code
    // equals one of them is marked.
    list.push_back(json{{"code", lang.code}, {"name", lang.names[ui]}, {"live_speech", live}});
  }
  // ok wraps the array as the result of the standard success envelope.
  return ok(list);
}

}  // namespace lexora::api
