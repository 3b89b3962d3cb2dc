/*
 * Builds each sign-up page as one complete HTML string: the form, the page shown once a member is
 * added, and the page shown when sign-up is closed. Each page writes its own body, and Document
 * wraps it with the head and the inlined stylesheet. FieldHtml draws one labelled input from a
 * Field, which borrows the caller's values and error strings. Text from the member or the caller
 * goes through HtmlEscape: titles, field values, errors, the csrf token and the code. Labels,
 * hints and other constant text are written raw.
 */
#include "server/web/signup_page.h"

namespace {

// Small enough to inline in every page; colours keep at least 4.5:1 contrast, and focus is
// always visible for members who move with the keyboard.
constexpr const char* kStyle =
    "*{box-sizing:border-box}"
    "body{margin:0;background:#eef1f5;color:#1b1f24;"
    "font:1rem/1.6 system-ui,-apple-system,\"Noto Sans TC\",\"PingFang TC\","
    "\"Microsoft JhengHei\",sans-serif}"
    "main{max-width:30rem;margin:0 auto;padding:1.5rem 1rem 3rem}"
    ".card{background:#fff;border-radius:.75rem;padding:1.25rem;"
    "box-shadow:0 1px 3px rgba(0,0,0,.12)}"
    "h1{font-size:1.5rem;line-height:1.3;margin:0 0 .75rem}"
    "p{margin:0 0 1rem}"
    ".field{margin:0 0 1.25rem}"
    "label{display:block;font-weight:700;margin:0 0 .25rem}"
    "input{display:block;width:100%;font:inherit;padding:.6rem .75rem;color:inherit;"
    "background:#fff;border:1px solid #6b7280;border-radius:.5rem}"
    "input[aria-invalid=true]{border:2px solid #b3261e}"
    "input:focus,button:focus,a:focus{outline:3px solid #1a5fb4;outline-offset:2px}"
    ".hint{margin:.3rem 0 0;font-size:.9rem;color:#4a5059}"
    ".error{margin:.3rem 0 0;color:#b3261e;font-weight:700}"
    ".alert{margin:0 0 1.25rem;padding:.75rem 1rem;border:2px solid #b3261e;"
    "border-radius:.5rem;background:#fdeceb}"
    ".alert p:last-child,.alert ul{margin:0}"
    ".alert ul{padding-left:1.25rem}"
    ".alert a{color:#8c1d18}"
    "button{display:block;width:100%;font:inherit;font-weight:700;padding:.75rem;"
    "border:0;border-radius:.5rem;background:#1a5fb4;color:#fff;cursor:pointer}"
    "button:hover{background:#144a8c}"
    ".code{font-family:ui-monospace,\"DejaVu Sans Mono\",monospace;font-weight:700;"
    "word-break:break-all}";

// Only the title is escaped here; the body goes in as it is, so callers must escape anything in it
// that came from outside. The reserve leaves room for the fixed head and stylesheet plus the body.
std::string Document(const std::string& title, const std::string& body) {
  std::string page;
  page.reserve(4096 + body.size());
  page += "<!DOCTYPE html>\n<html lang=\"zh-Hant\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>" + HtmlEscape(title) + "</title>\n";
  page += "<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<main>\n<div class=\"card\">\n";
  page += body;
  page += "</div>\n</main>\n</body>\n</html>\n";
  return page;
}

// A Field holds a pointer and a reference into the caller's values and errors, so it must not
// outlive them. SignupFormPage's array lives only while that function builds the page.
struct Field {
  const char* name;  // also the input's id
  const char* label;
  const char* type;
  const char* autocomplete;
  const char* hint;
  const std::string* value;  // null for passwords: they are never sent back
  const std::string& error;
};

// Field "code" with an error gets aria-describedby "code-error code-hint"; with no error it gets
// only "code-hint". The label, type, autocomplete and hint are not escaped, so they must stay
// constant, markup-free text.
std::string FieldHtml(const Field& f) {
  const std::string id = f.name;
  const bool invalid = !f.error.empty();
  // The error is read before the hint: it is what the member must act on.
  std::string describedBy = invalid ? id + "-error " + id + "-hint" : id + "-hint";
  std::string html = "<div class=\"field\">\n";
  html += "<label for=\"" + id + "\">" + f.label + "</label>\n";
  html += "<input id=\"" + id + "\" name=\"" + id + "\" type=\"" + f.type + "\"";
  if (f.value) html += " value=\"" + HtmlEscape(*f.value) + "\"";
  html += std::string(" autocomplete=\"") + f.autocomplete + "\"";
  // Only the code field turns off auto-capitals and spellcheck.
  if (id == "code") html += " autocapitalize=\"none\" spellcheck=\"false\"";
  html += " required aria-describedby=\"" + describedBy + "\"";
  if (invalid) html += " aria-invalid=\"true\"";
  html += ">\n";
  if (invalid)
    html += "<p class=\"error\" id=\"" + id + "-error\">" + HtmlEscape(f.error) + "</p>\n";
  html += "<p class=\"hint\" id=\"" + id + "-hint\">" + f.hint + "</p>\n";
  html += "</div>\n";
  return html;
}

}  // namespace

// True when any one message is non-empty. This decides both the alert box and the page title.
bool SignupErrors::any() const {
  return !code.empty() || !name.empty() || !password.empty() || !password2.empty() || !form.empty();
}

// Works byte by byte, so UTF-8 characters pass through unchanged, since none of their bytes is one
// of the five replaced. "a<b" becomes "a&lt;b". Both quote marks are replaced, so the result fits
// in text and in attributes quoted either way.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string SignupFormPage(const SignupValues& values, const SignupErrors& errors,
                           const std::string& csrf) {
  // The two password fields have a null value, so whatever was typed is never written back into
  // the page.
  const Field fields[] = {
      {"code", "會員代號", "text", "username", "只能用英文字母和數字，登入時使用。", &values.code,
       errors.code},
      {"name", "姓名", "text", "nickname", "在聊天室裡顯示的名字。表情符號和罕用字無法使用。",
       &values.name, errors.name},
      {"password", "密碼", "password", "new-password", "至少 8 個字。", nullptr, errors.password},
      {"password2", "再輸入一次密碼", "password", "new-password", "和上面的密碼相同。", nullptr,
       errors.password2},
  };

  std::string body = "<h1>加入 Natterly 會員</h1>\n";
  body += "<p>填好以下資料送出後，就能用 Natterly 用戶端登入聊天。</p>\n";
  if (errors.any()) {
    // Read out as soon as the page is shown again; each field's own message links to it.
    body += "<div class=\"alert\" role=\"alert\" id=\"form-error\">\n";
    if (!errors.form.empty()) body += "<p>" + HtmlEscape(errors.form) + "</p>\n";
    // The heading and the list open only at the first field with an error. An error in errors.form
    // alone therefore shows no empty list.
    bool listed = false;
    for (const Field& f : fields) {
      if (f.error.empty()) continue;
      if (!listed) body += "<p>請修正以下欄位：</p>\n<ul>\n";
      listed = true;
      body += std::string("<li><a href=\"#") + f.name + "\">" + f.label + "：" +
              HtmlEscape(f.error) + "</a></li>\n";
    }
    if (listed) body += "</ul>\n";
    body += "</div>\n";
  }
  // novalidate: the server's messages, beside each field and in the page's language, are
  // the only ones; the browser's own bubbles would speak the browser's language.
  body += "<form method=\"post\" action=\"/signup\" accept-charset=\"utf-8\" novalidate>\n";
  body += "<input type=\"hidden\" name=\"csrf\" value=\"" + HtmlEscape(csrf) + "\">\n";
  for (const Field& f : fields) body += FieldHtml(f);
  body += "<button type=\"submit\">加入會員</button>\n</form>\n";
  // The title changes when there are errors, so a page shown again after a failed post can be told
  // apart from the first one.
  return Document(errors.any() ? "請修正資料 – 加入 Natterly 會員" : "加入 Natterly 會員", body);
}

std::string SignupDonePage(const std::string& code) {
  std::string body = "<h1>加入完成</h1>\n";
  // The code came from the member's own post, so it is escaped like every other field value.
  body += "<p>你的會員代號是 <span class=\"code\">" + HtmlEscape(code) + "</span>。</p>\n";
  body += "<p>現在就可以打開 Natterly 用戶端，用這個會員代號和你設定的密碼登入。</p>\n";
  return Document("加入完成 – Natterly", body);
}

// Needs no input: the same fixed page every time sign-up is turned off.
std::string SignupClosedPage() {
  std::string body = "<h1>目前不開放加入會員</h1>\n";
  body += "<p>這個社群現在不在網頁上開放加入會員。</p>\n";
  body += "<p>想成為會員，請向社群的管理者申請，由管理者為你加入會員。</p>\n";
  return Document("不開放加入 – Natterly", body);
}
