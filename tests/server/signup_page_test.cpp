// The sign-up pages as a browser and a screen reader read them: what a member typed comes
// back inert, every field is named and tied to its message, and nothing is loaded from
// elsewhere.
#include "server/web/signup_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace {

using Attributes = std::map<std::string, std::string>;

// The attributes of every <tag ...> in the page; a bare attribute maps to "". Enough HTML for
// pages whose attribute values are always quoted and escaped.
std::vector<Attributes> Tags(const std::string& page, const std::string& tag) {
  std::vector<Attributes> found;
  const std::string open = "<" + tag;
  // The search resumes one byte past each hit, so every occurrence of the opening text is visited,
  // including those that turn out to be longer tag names.
  for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    std::size_t i = at + open.size();
    // A match counts only when a blank or '>' follows, so asking for "div" skips a tag such as
    // "<divider".
    if (i >= page.size() || (page[i] != ' ' && page[i] != '>')) continue;
    Attributes a;
    // A name runs up to a blank, '=' or '>'; a '>' inside a quoted value cannot end the tag
    // because the value is jumped over whole.
    while (i < page.size() && page[i] != '>') {
      if (page[i] == ' ') {
        ++i;
        continue;
      }
      const std::size_t nameEnd = page.find_first_of(" =>", i);
      const std::string name = page.substr(i, nameEnd - i);
      i = nameEnd;
      // Only double-quoted values are read; anything else leaves a bare attribute mapped to "",
      // and a repeated name keeps its last value.
      if (page.compare(i, 2, "=\"") == 0) {
        const std::size_t valueEnd = page.find('"', i + 2);
        a[name] = page.substr(i + 2, valueEnd - i - 2);
        i = valueEnd + 1;
      } else {
        a[name] = "";
      }
    }
    // The values are kept as written, with entities not decoded, so tests compare them against
    // escaped text.
    found.push_back(a);
  }
  return found;
}

// Everything from a '<' through the next '>' is dropped, both brackets included, because the
// checks run before and after appending; entities such as &lt; stay as they are.
std::string WithoutTags(const std::string& html) {
  std::string text;
  bool inTag = false;
  for (char c : html) {
    if (c == '<') inTag = true;
    if (!inTag) text += c;
    if (c == '>') inTag = false;
  }
  return text;
}

// The text of the element with that id, tags left out.
std::string TextOf(const std::string& page, const std::string& id) {
  // The id leads back to the '<' that opens its element, which gives the tag name; the text then
  // runs to the first closing tag of that name.
  const std::size_t idAt = page.find(" id=\"" + id + "\"");
  // The marker text equals no expected message, so a missing element fails its comparison rather
  // than matching by chance.
  if (idAt == std::string::npos) return "<no element " + id + ">";
  const std::size_t start = page.rfind('<', idAt);
  const std::string tag = page.substr(start + 1, page.find_first_of(" >", start) - start - 1);
  const std::size_t inner = page.find('>', idAt) + 1;
  const std::size_t close = page.find("</" + tag + ">", inner);
  if (close == std::string::npos) return "<no element " + id + ">";
  return WithoutTags(page.substr(inner, close - inner));
}

// What stands between `open` and the next '<' after it; empty when `open` is missing.
std::string TextAfter(const std::string& page, const std::string& open) {
  const std::size_t at = page.find(open);
  if (at == std::string::npos) return "";
  const std::size_t from = at + open.size();
  // When no '<' follows, find gives npos and substr takes the rest of the page.
  return page.substr(from, page.find('<', from) - from);
}

Attributes InputNamed(const std::string& page, const std::string& name) {
  for (const Attributes& a : Tags(page, "input"))
    if (a.count("name") && a.at("name") == name) return a;
  // A non-fatal failure is recorded and an empty map returned, so a caller's at() on it throws and
  // fails that test too.
  ADD_FAILURE() << "no input named " << name;
  return {};
}

// Splits on whitespace, the way aria-describedby lists several ids.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The four visible fields; with the hidden csrf input they make the five inputs the form must
// have.
const char* const kFieldNames[] = {"code", "name", "password", "password2"};

// Sets a message on exactly one field, with "form" meaning the error of the whole form; any other
// name leaves every message empty.
SignupErrors ErrorOn(const std::string& field, const std::string& message) {
  SignupErrors e;
  if (field == "code") e.code = message;
  if (field == "name") e.name = message;
  if (field == "password") e.password = message;
  if (field == "password2") e.password2 = message;
  if (field == "form") e.form = message;
  return e;
}

// The five characters &, <, >, " and ' are escaped and other bytes, UTF-8 included, pass through;
// text already escaped is escaped again, so "&amp;" becomes "&amp;amp;".
TEST(HtmlEscape, EscapesEveryCharacterThatCouldEndATextOrAnAttribute) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain 新手", "plain 新手"},
      {R"("><script>alert(1)</script>)", "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"'x' & \"y\"", "&#39;x&#39; &amp; &quot;y&quot;"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in;
}

// any() must see each of the five messages on its own, not only the field ones.
TEST(SignupErrors, AnyFieldOrTheFormCounts) {
  EXPECT_FALSE(SignupErrors{}.any());
  for (const char* field : {"code", "name", "password", "password2", "form"})
    EXPECT_TRUE(ErrorOn(field, "x").any()) << field;
}

// A single form posts to /signup, the token is carried unchanged in a hidden csrf input, both
// password inputs hide what is typed, and a count of exactly five catches any extra input.
TEST(SignupForm, PostsEveryFieldToSignupWithTheToken) {
  const std::string page = SignupFormPage({}, {}, "123.abc.def");
  const auto forms = Tags(page, "form");
  ASSERT_EQ(forms.size(), 1u);
  EXPECT_EQ(forms[0].at("method"), "post");
  EXPECT_EQ(forms[0].at("action"), "/signup");
  for (const char* name : kFieldNames) EXPECT_FALSE(InputNamed(page, name).empty()) << name;
  const Attributes csrf = InputNamed(page, "csrf");
  EXPECT_EQ(csrf.at("type"), "hidden");
  EXPECT_EQ(csrf.at("value"), "123.abc.def");
  EXPECT_EQ(InputNamed(page, "password").at("type"), "password");
  EXPECT_EQ(InputNamed(page, "password2").at("type"), "password");
  EXPECT_EQ(Tags(page, "input").size(), 5u) << "an input nobody asked for";
}

TEST(SignupForm, EveryVisibleInputHasALabelPointingAtIt) {
  SignupErrors all{"a", "b", "c", "d", "e"};
  // Both with no errors and with every message set, each visible input needs an id used once,
  // exactly one label pointing at it, and text inside that label before its next tag.
  for (const SignupErrors& errors : {SignupErrors{}, all}) {
    const std::string page = SignupFormPage({"alice", "愛麗絲"}, errors, "t");
    std::map<std::string, int> labelled;
    for (const Attributes& label : Tags(page, "label")) ++labelled[label.at("for")];
    std::set<std::string> ids;
    for (const Attributes& input : Tags(page, "input")) {
      if (input.at("type") == "hidden") continue;
      ASSERT_TRUE(input.count("id")) << input.at("name");
      EXPECT_TRUE(ids.insert(input.at("id")).second) << "id used twice: " << input.at("id");
      EXPECT_EQ(labelled[input.at("id")], 1) << input.at("id");
      EXPECT_FALSE(TextAfter(page, "<label for=\"" + input.at("id") + "\">").empty());
    }
    // Four ids, one for each visible field, since the hidden csrf input is skipped.
    EXPECT_EQ(ids.size(), 4u);
  }
}

TEST(SignupForm, TypedValuesComeBackInertAndEscaped) {
  // Hostile text goes into both typed values, an error message and the token, so every place the
  // page echoes input is tried at once.
  const SignupValues hostile{R"("><script>alert(1)</script>)", R"('><img src=x onerror=alert(2)>)"};
  const std::string page =
      SignupFormPage(hostile, ErrorOn("code", "<b>bad</b>"), R"(tok"><script>alert(3)</script>)");
  // No raw tag from any of the inputs may survive anywhere in the page.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find(R"(value="&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;")"),
            std::string::npos);
  EXPECT_NE(page.find(R"(value="&#39;&gt;&lt;img src=x onerror=alert(2)&gt;")"), std::string::npos);
  // Read back as a browser would, the values are exactly what was typed.
  EXPECT_EQ(InputNamed(page, "code").at("value"), HtmlEscape(hostile.code));
  // The attribute values are read without decoding entities, so matching them to HtmlEscape of the
  // typed text is the same as matching what a browser decodes to the text itself.
  EXPECT_EQ(InputNamed(page, "name").at("value"), HtmlEscape(hostile.name));
  // The error message is escaped like the values, so its markup shows as text.
  EXPECT_EQ(TextOf(page, "code-error"), "&lt;b&gt;bad&lt;/b&gt;");
}

// Whichever field carries the error, both password inputs come back with no value attribute at
// all, while the code and the name are shown again.
TEST(SignupForm, PasswordsAreNeverSentBack) {
  // Whatever else is shown again, a password field starts empty.
  for (const char* field : {"password", "password2", "form", "code"}) {
    const std::string page = SignupFormPage({"alice", "愛麗絲"}, ErrorOn(field, "x"), "t");
    for (const char* name : {"password", "password2"})
      EXPECT_EQ(InputNamed(page, name).count("value"), 0u) << name << " after " << field;
    EXPECT_EQ(InputNamed(page, "code").at("value"), "alice");
    EXPECT_EQ(InputNamed(page, "name").at("value"), "愛麗絲");
  }
}

// For each failing field, only its own input carries aria-invalid="true", and the first id it is
// described by holds the message, placed after the input and before the next field's div; the
// other inputs point at no element holding that message.
TEST(SignupForm, AnErrorStandsBesideItsFieldAndIsTiedToIt) {
  for (const char* field : kFieldNames) {
    const std::string message = std::string("錯誤 ") + field;
    const std::string page = SignupFormPage({"alice", "愛麗絲"}, ErrorOn(field, message), "t");
    for (const char* other : kFieldNames) {
      const Attributes input = InputNamed(page, other);
      const auto described = Words(input.at("aria-describedby"));
      for (const std::string& id : described)
        EXPECT_EQ(page.find("id=\"" + id + "\""), page.rfind("id=\"" + id + "\""))
            << "no single element " << id;
      if (std::string(other) != field) {
        EXPECT_EQ(input.count("aria-invalid"), 0u) << other << " while " << field;
        for (const std::string& id : described) EXPECT_NE(TextOf(page, id), message) << other;
        continue;
      }
      EXPECT_EQ(input.at("aria-invalid"), "true") << field;
      ASSERT_FALSE(described.empty()) << field;
      // Announced first, and placed right after its input, before the next field begins.
      EXPECT_EQ(TextOf(page, described[0]), message) << field;
      const std::size_t inputAt = page.find("id=\"" + std::string(field) + "\"");
      // The message is searched as element text, between a '>' and a closing tag, to find where
      // the error itself stands.
      const std::size_t errorAt = page.find(">" + message + "</");
      const std::size_t nextField = page.find("<div class=\"field\">", inputAt);
      EXPECT_LT(inputAt, errorAt) << field;
      EXPECT_LT(errorAt, nextField) << field;
    }
    // The alert lists it too, with a link to the field.
    EXPECT_NE(TextOf(page, "form-error").find(message), std::string::npos) << field;
    EXPECT_NE(page.find(std::string("href=\"#") + field + "\""), std::string::npos) << field;
  }
}

// With no errors the page has no role="alert" and no input marked invalid; a form-wide error
// yields exactly one alert div, with its message escaped, and still marks no field invalid.
TEST(SignupForm, TheFormsOwnErrorIsAnAlertAndOnlyWhenThereIsOne) {
  const std::string clean = SignupFormPage({}, {}, "t");
  EXPECT_EQ(clean.find("role=\"alert\""), std::string::npos);
  for (const Attributes& input : Tags(clean, "input")) EXPECT_EQ(input.count("aria-invalid"), 0u);

  const std::string page = SignupFormPage({}, ErrorOn("form", "表單已過期 <x>"), "t");
  const auto divs = Tags(page, "div");
  EXPECT_EQ(
      std::count_if(divs.begin(), divs.end(),
                    [](const Attributes& a) { return a.count("role") && a.at("role") == "alert"; }),
      1);
  EXPECT_NE(TextOf(page, "form-error").find("表單已過期 &lt;x&gt;"), std::string::npos);
  for (const Attributes& input : Tags(page, "input"))
    EXPECT_EQ(input.count("aria-invalid"), 0u) << "no field is at fault";
}

// The new code appears as element text and comes back escaped when hostile, next to the fixed
// texts naming the client and the login.
TEST(SignupDone, NamesTheCodeEscapedAndTheClient) {
  const std::string page = SignupDonePage("newbie");
  EXPECT_NE(page.find(">newbie<"), std::string::npos);
  EXPECT_NE(page.find("Natterly 用戶端"), std::string::npos);
  EXPECT_NE(page.find("登入"), std::string::npos);
  const std::string hostile = SignupDonePage("<script>x</script>");
  EXPECT_EQ(hostile.find("<script"), std::string::npos);
  EXPECT_NE(hostile.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
}

// The closed page explains itself and offers no form or input to submit.
TEST(SignupClosed, SaysSoAndPointsAtTheOperator) {
  const std::string page = SignupClosedPage();
  EXPECT_NE(page.find("不開放"), std::string::npos);
  EXPECT_NE(page.find("管理者"), std::string::npos);
  EXPECT_TRUE(Tags(page, "form").empty());
  EXPECT_TRUE(Tags(page, "input").empty());
}

// Each page, empty form, form with every error, done and closed alike, must stand alone as HTML5
// with a language, UTF-8, a phone viewport, an inline style and a non-empty title.
TEST(SignupPages, StandAloneUtf8ChinesePagesForPhonesWithNothingFromOutside) {
  SignupErrors all{"a", "b", "c", "d", "e"};
  const std::string pages[] = {SignupFormPage({}, {}, "t"), SignupFormPage({"a", "b"}, all, "t"),
                               SignupDonePage("newbie"), SignupClosedPage()};
  for (const std::string& page : pages) {
    const std::string head = page.substr(0, 400);
    // An rfind starting at position 0 can only match there, which makes it a prefix test.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << head;
    EXPECT_NE(page.find("<html lang=\"zh-Hant\">"), std::string::npos) << head;
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos) << head;
    EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
              std::string::npos)
        << head;
    EXPECT_NE(page.find("<style>"), std::string::npos) << head;
    EXPECT_FALSE(TextAfter(page, "<title>").empty()) << head;
    // Nothing fetched: no scripts, stylesheets, images, frames or fonts, no address at all.
    for (const char* banned : {"http:", "https:", "//", "<script", "<link", "<img", "<iframe",
                               "<object", "<embed", "url(", "@import", "@font-face", " src="})
      EXPECT_EQ(page.find(banned), std::string::npos) << banned << " in " << head;
    // "</html>" is 7 characters, so size minus 8 lets exactly one byte follow it at the end of the
    // page.
    EXPECT_EQ(page.find("</html>"), page.size() - 8);
  }
}

}  // namespace
