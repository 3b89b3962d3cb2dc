#pragma once
// The sign-up pages the web front serves: whole documents with their own stylesheet and no
// outside resources, so they work behind any proxy and load nothing from elsewhere.

#include <string>

// What the member typed, kept when the form is shown again (never the passwords). UTF-8.
struct SignupValues {
  std::string code, name;
};

// A message per field, UTF-8, empty when the field is fine; `form` for the whole form.
struct SignupErrors {
  std::string code, name, password, password2, form;
  bool any() const;
};

// The form, posted to /signup, with the hidden anti-forgery field `csrf`.
std::string SignupFormPage(const SignupValues& values, const SignupErrors& errors,
                           const std::string& csrf);

// Says the member can now sign in with that code.
std::string SignupDonePage(const std::string& code);

// Sign-up is closed; how to ask the operator.
std::string SignupClosedPage();

// Escapes & < > " ' for HTML text and attribute values.
std::string HtmlEscape(const std::string& text);
