// The example client, run as a program of its own on this process's
// registry and token store: its every step works, OpenSSL's command-line
// tool accepts the signature, and it can run again and again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::vector<std::string> lines;

  bool Has(const std::string& text) const {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string Text() const {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }
};

Outcome RunExample(const std::string& arguments) {
  Outcome outcome;
  std::string command = std::string(CSP_BIN_DIR) + "/example_client " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char line[1024];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    outcome.lines.push_back(text);
  }
  int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

TEST(ExampleClientTest, SignsAndDeciphersOnTheTokenCheckedByOpenSslAgainAndAgain) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    Outcome outcome = RunExample("--out out");
    ASSERT_EQ(outcome.status, 0) << outcome.Text();
    for (const std::string& line : outcome.lines) {
      if (line.rfind("The example", 0) != 0) {
        EXPECT_EQ(line.rfind("ok  ", 0), 0u) << line;
      }
    }
    // The container was deleted by the run before, so each run makes it.
    EXPECT_TRUE(outcome.Has("created the container \"example\"")) << outcome.Text();
    EXPECT_TRUE(outcome.Has("-signature message.sig: Verified OK")) << outcome.Text();
    EXPECT_TRUE(outcome.Has("bytes are the file")) << outcome.Text();
    EXPECT_TRUE(outcome.Has("deleted the container \"example\"")) << outcome.Text();
  }
  for (const char* file : {"message.txt", "message.sig", "signature-key.pem", "exchange-key.pem",
                           "session-key.simpleblob", "message.3des"})
    EXPECT_TRUE(Exists(std::string("out/") + file)) << file;
}

TEST(ExampleClientTest, KeptContainerIsOpenedByTheNextRunOnAFileOfOurOwn) {
  FILE* f = fopen("order.txt", "wb");
  ASSERT_NE(f, nullptr);
  std::string order(100000, 'x');
  fwrite(order.data(), 1, order.size(), f);
  fclose(f);
  Outcome first = RunExample("--keep --out kept");
  ASSERT_EQ(first.status, 0) << first.Text();
  EXPECT_TRUE(first.Has("kept the container \"example\"")) << first.Text();
  Outcome second = RunExample("--file order.txt --out kept");
  ASSERT_EQ(second.status, 0) << second.Text();
  EXPECT_TRUE(second.Has("opened the container \"example\"")) << second.Text();
  EXPECT_TRUE(second.Has("(100000 bytes)")) << second.Text();
  EXPECT_TRUE(second.Has("Verified OK")) << second.Text();
  EXPECT_TRUE(second.Has("deleted the container")) << second.Text();
}

TEST(ExampleClientTest, FileNamedLikeAnOptionWithSpacesAndQuotesIsTheFileVerified) {
  FILE* f = fopen("-hex it's \"odd\".txt", "wb");
  ASSERT_NE(f, nullptr);
  fputs("signed under an odd name\n", f);
  fclose(f);
  // Without stdin: a name taken for an option leaves openssl reading it.
  Outcome outcome = RunExample("--file '-hex it'\\''s \"odd\".txt' --out odd </dev/null");
  ASSERT_EQ(outcome.status, 0) << outcome.Text();
  EXPECT_TRUE(outcome.Has("(25 bytes)")) << outcome.Text();
  EXPECT_TRUE(outcome.Has("Verified OK")) << outcome.Text();
}

TEST(ExampleClientTest, WrongPinStopsAtThePinStepWithAFailureStatus) {
  Outcome outcome = RunExample("--pin 00000000 --out wrong");
  EXPECT_EQ(outcome.status, 1) << outcome.Text();
  ASSERT_FALSE(outcome.lines.empty());
  EXPECT_TRUE(outcome.Has("FAILED  give the PIN (CryptSetProvParam PP_SIGNATURE_PIN): 0x")) << outcome.Text();
  EXPECT_FALSE(outcome.Has("created the container")) << outcome.Text();
  EXPECT_EQ(RunExample("--no-such-option").status, 2);
}

}  // namespace
