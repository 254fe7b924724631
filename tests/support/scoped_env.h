// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Environment variables set (or unset) for a while, then put back as they were.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

/// One variable, for as long as this lives.
class ScopedEnv {
 public:
  /// `value` empty-optional unsets the variable.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value)
      setenv(name_.c_str(), value->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

/// Changes made one after another (the same name again too), undone
/// together, last first, by restore() or at the end.
class EnvStack {
 public:
  EnvStack() = default;
  ~EnvStack() { restore(); }
  EnvStack(const EnvStack&) = delete;
  EnvStack& operator=(const EnvStack&) = delete;

  void set(const char* name, std::optional<std::string> value) {
    changes_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }
  void restore() {
    while (!changes_.empty()) changes_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> changes_;
};

}  // namespace testkit
