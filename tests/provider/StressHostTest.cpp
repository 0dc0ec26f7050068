// Many applications' threads at once through the host, while the token is
// taken out and put back: 16 threads acquire, sign (the PIN dialogs answered
// as a user would), encipher and release, for a bounded time and count. No
// thread may hang (a watchdog ends the test), and at the end the slot monitor
// still applies a removal: an open PIN dialog is cancelled by it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "PinDialogAnswer.h"
#include "HostTokenFixture.h"
#include "test_threads.h"

namespace providertest {
namespace {

using csptest::WithWatchdog;

const int kThreads = 16;
const int kRounds = 12;
const auto kStressTime = std::chrono::seconds(20);

class StressTest : public HostTokenSetup {
 protected:
  void SetUp() override {
    SetUpToken();
    RegisterProvider();
    HCRYPTPROV h = 0;
    DWORD error = 0;
    ASSERT_TRUE(CallTypingPin([&] { return CryptAcquireContextA(&h, "alpha", kProvName, PROV_RSA_FULL, 0); }, &error))
        << std::hex << error;
    HCRYPTKEY hKey = 0;
    ASSERT_TRUE(CallTypingPin([&] { return CryptGenKey(h, AT_SIGNATURE, 0x04000000, &hKey); }, &error))
        << std::hex << error;
    CryptDestroyKey(hKey);
    CryptReleaseContext(h, 0);
  }

  // One application's round: acquire, sign, encipher, release. Any step may
  // fail while the token is out.
  void Round() {
    HCRYPTPROV h = 0;
    if (!CryptAcquireContextA(&h, "alpha", kProvName, PROV_RSA_FULL, 0)) return;
    HCRYPTHASH hHash = 0;
    if (CryptCreateHash(h, CALG_SHA1, 0, 0, &hHash)) {
      CryptHashData(hHash, reinterpret_cast<const BYTE*>("stress"), 6, 0);
      BYTE signature[512];
      DWORD length = sizeof(signature);
      if (CryptSignHashA(hHash, AT_SIGNATURE, NULL, 0, signature, &length)) ++signatures;
      CryptDestroyHash(hHash);
    }
    HCRYPTKEY hKey = 0;
    if (CryptGenKey(h, CALG_3DES, 0, &hKey)) {
      BYTE data[32] = "sixteen bytes...";
      DWORD length = 16;
      if (CryptEncrypt(hKey, 0, TRUE, 0, data, &length, sizeof(data))) ++encryptions;
      CryptDestroyKey(hKey);
    }
    CryptReleaseContext(h, 0);
  }

  std::atomic<int> signatures{0}, encryptions{0};
};

TEST_F(StressTest, ApplicationsAndTokenRemovalsTogether) {
  WithWatchdog(240, [&] {
    auto deadline = std::chrono::steady_clock::now() + kStressTime;
    std::atomic<int> working{kThreads};
    std::vector<std::thread> applications;
    for (int i = 0; i < kThreads; ++i) {
      applications.emplace_back([&] {
        for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) Round();
        --working;
      });
    }
    // The user: types the PIN into every PIN dialog and closes every message box.
    std::thread user([&] {
      while (working > 0) {
        if (HWND hBox = WinSubUiaWaitForMessageBox(NULL, 10)) WinSubUiaAnswerMessageBox(hBox, IDOK);
        HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, 10);
        if (hDlg == nullptr) continue;
        if (WinSubUiaWaitForIdle(hDlg, 2000)) WinSubUiaTypeText((std::string(kPin) + "\n").c_str());
        WinSubUiaWaitForWindowGone(hDlg, 2000);
      }
    });
    int removals = 0;
    while (working > 0) {
      Sleep(700);
      control.RemoveToken(1);
      ++removals;
      Sleep(300);
      Insert();
    }
    for (std::thread& t : applications) t.join();
    user.join();
    EXPECT_GT(removals, 0);
    EXPECT_GT(signatures.load(), 0);
    EXPECT_GT(encryptions.load(), 0);

    // The monitor still applies removals: an open PIN dialog is cancelled.
    // The token is out and back first, so nothing is logged in any more.
    control.RemoveToken(1);
    Sleep(500);
    Insert();
    HCRYPTPROV h = 0;
    ASSERT_TRUE(CallTypingPin([&] { return CryptAcquireContextA(&h, "alpha", kProvName, PROV_RSA_FULL, 0); }));
    HCRYPTHASH hHash = 0;
    ASSERT_TRUE(CryptCreateHash(h, CALG_SHA1, 0, 0, &hHash));
    CryptHashData(hHash, reinterpret_cast<const BYTE*>("last"), 4, 0);
    std::atomic<BOOL> signedAfterRemoval{TRUE};
    std::thread signer([&] {
      BYTE signature[512];
      DWORD length = sizeof(signature);
      signedAfterRemoval = CryptSignHashA(hHash, AT_SIGNATURE, NULL, 0, signature, &length);
    });
    HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, 30000);
    EXPECT_NE(hDlg, nullptr);
    control.RemoveToken(1);
    if (hDlg != nullptr) {
      EXPECT_TRUE(WinSubUiaWaitForWindowGone(hDlg, 30000)) << "the removal did not cancel it";
    }
    signer.join();
    EXPECT_FALSE(signedAfterRemoval.load());
    CryptDestroyHash(hHash);
    CryptReleaseContext(h, 0);
  }, "stress");
}

}  // namespace
}  // namespace providertest
