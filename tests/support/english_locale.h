#pragma once
// Every test program of the client starts with the shipped locales loaded and
// English selected (english_locale.cpp, linked into each). A test that
// changes either puts it back, so that the next test starts the same way.

#include <string>
#include <utility>

#include "core/json_util.h"
#include "core/locales.h"

// resources/locales.json, read once.
const quorvane::Json& shipped_locales();

// The shipped locales and English, as every test starts.
void select_english();

// Another language until the end of the scope, then the one before it.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(std::string lang) : saved_(quorvane::LANG()) { quorvane::LANG() = std::move(lang); }
  ~ScopedLanguage() { quorvane::LANG() = saved_; }
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  std::string saved_;
};

// Another locale table until the end of the scope, then the one before it.
class ScopedLocales {
 public:
  explicit ScopedLocales(quorvane::Json table) : saved_(std::move(quorvane::LOCALES())) {
    quorvane::LOCALES() = std::move(table);
  }
  ~ScopedLocales() { quorvane::LOCALES() = std::move(saved_); }
  ScopedLocales(const ScopedLocales&) = delete;
  ScopedLocales& operator=(const ScopedLocales&) = delete;

 private:
  quorvane::Json saved_;
};
