// Two dialogs that open at once ask for their first texts together: one load,
// and no lookup sees a half-loaded table.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LangFiles.h"
#include "MultiLanguage.h"

namespace {

void AskTogether(int threads, std::vector<std::string>& results) {
  std::atomic<int> ready(0);
  results.assign(threads, std::string());
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] {
      ready++;
      while (ready.load() < threads) std::this_thread::yield();
      results[i] = orvik::MultiLanguage::GetText(i % 2 ? 1 : 5000, i % 2 ? "&OK" : "Hello %s !");
    });
  }
  for (auto& w : workers) w.join();
}

TEST(LanguageConcurrencyTest, TheFirstTextsOfTwoThreadsComeFromOneLoad) {
  std::string folder = langtest::UseTestLanguageFolder(2052);
  langtest::WriteLanguageFile(folder, 2052, langtest::LanguageFile(2052, {{"5000", "Ni hao %s !"}, {"1", "Queding"}}));
  std::vector<std::string> results;
  AskTogether(2, results);
  EXPECT_EQ("Ni hao %s !", results[0]);
  EXPECT_EQ("Queding", results[1]);
  AskTogether(8, results);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(i % 2 ? "Queding" : "Ni hao %s !", results[i]);
}

TEST(LanguageConcurrencyTest, SettersAndTextsFromSeveralThreads) {
  // No file: every thread gets the built-in text while others set the table up.
  std::string folder = langtest::UseTestLanguageFolder(2052);
  std::vector<std::thread> workers;
  std::atomic<int> wrong(0);
  for (int i = 0; i < 4; ++i) {
    workers.emplace_back([&, i] {
      for (int n = 0; n < 200; ++n) {
        if (i == 0) orvik::MultiLanguage::SetLanguageDirectory(folder.c_str());
        if (orvik::MultiLanguage::GetText(2, "&Cancel") != "&Cancel") wrong++;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
