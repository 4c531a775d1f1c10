// Models for the tests, written by Debian's python3-onnx: the stand-ins of
// tests/models/make_models.py and small ones from a script of the test's own.
#pragma once
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "internal/base/runner.h"

namespace brindlex::onnx::testing {

struct tempDir {
  std::string path;
  tempDir() {
    std::string t = ::testing::TempDir() + "onnxXXXXXX";
    path = mkdtemp(t.data());
  }
  ~tempDir() { std::filesystem::remove_all(path); }
  std::string operator/(const std::string& n) const { return path + "/" + n; }
};

inline std::string sourceDir() {
  const char* s = std::getenv("BRINDLEX_SOURCE_DIR");
  return s ? s : ".";
}

// Runs a python3 script (with onnx and numpy imported) and fails the test when it fails.
inline void python(const std::string& script, const std::string& arg = "") {
  std::string prelude = "import sys, numpy as np, onnx\nfrom onnx import helper, numpy_helper, TensorProto\n";
  auto r = runProgram({"/usr/bin/python3", "-c", prelude + script, arg}, std::chrono::minutes(5));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->exitCode, 0) << r->out << r->err;
}

// Writes the stand-in models into dir (dir/faces, dir/faces-short-kps, dir/models.json).
inline void makeModels(const std::string& dir) {
  auto r = runProgram({"/usr/bin/python3", sourceDir() + "/tests/models/make_models.py", dir}, std::chrono::minutes(5));
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->exitCode, 0) << r->out << r->err;
}

}  // namespace brindlex::onnx::testing
