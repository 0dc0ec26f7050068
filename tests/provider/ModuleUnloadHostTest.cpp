// The real module's lifetime through the host, which loads it for every
// acquisition and frees it at every release and after every failed
// acquisition, as the CryptoAPI does: a load alone starts nothing; the last
// release unloads the module with its slot monitor, token events and a PIN
// dialog of that load behind it, without a hang; a fresh load finds the
// token's container and key again.
#include <gtest/gtest.h>
#include <signal.h>
#include <winsub_uia.h>

#include <atomic>
#include <string>
#include <thread>

#include "HostTokenFixture.h"
#include "KeyBlobUtil.h"
#include "PinDialogAnswer.h"
#include "test_threads.h"

namespace providertest {
namespace {

using blobtest::Bytes;
using csptest::ThreadCount;
using csptest::WaitFor;
using csptest::WithWatchdog;

class ModuleUnloadTest : public HostTokenSetup {
 protected:
  void SetUp() override {
    SetUpToken();
    RegisterProvider();
    ASSERT_FALSE(ModuleLoaded());
  }

  // An acquisition as an application makes it, the PIN typed into any dialog.
  BOOL Acquire(HCRYPTPROV* phProv, const char* container, DWORD flags, DWORD* pError = nullptr) {
    return CallTypingPin([&] { return CryptAcquireContextA(phProv, container, kProvName, PROV_RSA_FULL, flags); },
                         pError);
  }
};

TEST_F(ModuleUnloadTest, LoadAndUnloadWithoutACallStartNothing) {
  csptest::WriteFile(CwdConfigPath(), "LOG_TO_FILE\nCSP=info\n");
  int before = ThreadCount();
  CRYPTOHOST_CP_TABLE t;
  LoadProvider(&t);
  ASSERT_TRUE(ModuleLoaded());
  EXPECT_EQ(ThreadCount(), before) << "a thread started at load";
  ASSERT_TRUE(CryptoHostUnloadProvider(kProvName));
  EXPECT_FALSE(ModuleLoaded());
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_TRUE(logtest::ReadLogLines().empty());
}

TEST_F(ModuleUnloadTest, ReleaseAndFailedAcquisitionFreeTheModule) {
  HCRYPTPROV h = 0;
  ASSERT_TRUE(CryptAcquireContextA(&h, NULL, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_TRUE(ModuleLoaded());
  EXPECT_TRUE(CryptReleaseContext(h, 0));
  EXPECT_FALSE(ModuleLoaded()) << "the release of the only context left the module loaded";

  // Open, else create: the open fails and frees the module; the creation
  // loads it afresh (its handle table starts at 1 again) and asks for the PIN.
  EXPECT_FALSE(CryptAcquireContextA(&h, "beta", kProvName, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_KEYSET));
  EXPECT_FALSE(ModuleLoaded()) << "the failed acquisition left the module loaded";
  DWORD error = 0;
  ASSERT_TRUE(Acquire(&h, "beta", CRYPT_NEWKEYSET, &error)) << std::hex << error;
  EXPECT_EQ(h, 1u);
  EXPECT_TRUE(CryptReleaseContext(h, 0));
  EXPECT_FALSE(ModuleLoaded());
  ASSERT_TRUE(Acquire(&h, "beta", 0, &error)) << std::hex << error;
  EXPECT_TRUE(CryptReleaseContext(h, 0));
  EXPECT_FALSE(ModuleLoaded());
}

// The token library outlives the module: each load's sessions are closed
// before it goes, so loads and unloads leave none open on the token.
TEST_F(ModuleUnloadTest, LoadsAndUnloadsLeaveNoSessionOpen) {
  auto round = [&] {
    for (const char* container : {(const char*)NULL, "alpha"}) {
      HCRYPTPROV h = 0;
      ASSERT_TRUE(CryptAcquireContextA(&h, container, kProvName, PROV_RSA_FULL,
                                       container == NULL ? CRYPT_VERIFYCONTEXT : 0))
          << std::hex << GetLastError();
      ASSERT_TRUE(CryptReleaseContext(h, 0));
      ASSERT_FALSE(ModuleLoaded());
    }
  };
  round();
  CK_ULONG sessions = TokenSessionCount(control.module, 1);
  for (int i = 0; i < 100 && !HasFatalFailure(); ++i) round();
  EXPECT_EQ(TokenSessionCount(control.module, 1), sessions);
}

TEST_F(ModuleUnloadTest, LastReleaseAfterMonitorEventsAndPinDialogUnloads) {
  int before = ThreadCount();
  HCRYPTPROV h = 0;
  DWORD error = 0;
  ASSERT_TRUE(Acquire(&h, "alpha", 0, &error)) << std::hex << error;
  // The library's event thread runs too, with events for the module's callback.
  ASSERT_EQ(control.FireEvent(1, 11), CKR_OK);
  ASSERT_EQ(control.WaitEventsDelivered(10000), CKR_OK);
  ASSERT_TRUE(WaitFor([&] { return ThreadCount() > before; }));
  int withMonitor = ThreadCount();
  HCRYPTKEY hKey = 0;
  int dialogs = 0;
  ASSERT_TRUE(CallTypingPin([&] { return CryptGenKey(h, AT_SIGNATURE, 0x04000000, &hKey); }, &error, &dialogs))
      << std::hex << error;
  EXPECT_EQ(dialogs, 1);
  CryptDestroyKey(hKey);

  // Slot events keep coming while the module goes.
  ASSERT_EQ(control.RemoveToken(1), CKR_OK);
  Insert();
  // The context's session went with the token, so the release may report
  // a failure; it ends the context and frees the module all the same.
  WithWatchdog(30, [&] { CryptReleaseContext(h, 0); }, "last release");
  EXPECT_FALSE(ModuleLoaded());
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() < withMonitor; })) << "the monitor thread outlived its module";
  // The library's callback must no longer reach the unloaded code.
  ASSERT_EQ(control.FireEvent(1, 11), CKR_OK);
  EXPECT_EQ(control.WaitEventsDelivered(10000), CKR_OK);
}

// A keyboard hook the PIN dialog could not remove stays on its thread with
// its procedure in the module: the module must stay loaded after the last
// release, or the thread's next key runs code that is gone.
TEST_F(ModuleUnloadTest, AHookThatCouldNotBeRemovedKeepsItsModule) {
  WinSubUiaSetHookRemovalFails(TRUE);
  std::atomic<bool> released{false}, stop{false};
  BOOL made = FALSE;
  DWORD error = 0;
  std::thread application([&] {
    HCRYPTPROV h = 0;
    if (CryptAcquireContextA(&h, "alpha", kProvName, PROV_RSA_FULL, 0)) {
      HCRYPTKEY hKey = 0;
      made = CryptGenKey(h, AT_SIGNATURE, 0x04000000, &hKey);
      error = made ? 0 : GetLastError();
      if (made) CryptDestroyKey(hKey);
      CryptReleaseContext(h, 0);
    }
    released = true;
    // The application's thread goes on with its own messages.
    MSG msg;
    while (!stop) {
      if (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
      else
        Sleep(5);
    }
  });
  HWND hDlg = WinSubUiaWaitForDialog(IDD_LOGIN_DIALOG, 10000);
  EXPECT_NE(hDlg, nullptr);
  if (hDlg != nullptr) {
    EXPECT_TRUE(WinSubUiaWaitForIdle(hDlg, 10000));
    EXPECT_TRUE(WinSubUiaTypeText("12345678\n"));
    EXPECT_TRUE(WinSubUiaWaitForWindowGone(hDlg, 10000));
  }
  EXPECT_TRUE(WaitFor([&] { return released.load(); }));
  WinSubUiaSetHookRemovalFails(FALSE);
  EXPECT_TRUE(made) << std::hex << error;
  EXPECT_TRUE(ModuleLoaded()) << "unloaded under a hook that is still installed";
  EXPECT_TRUE(WinSubUiaTypeText("1"));
  stop = true;
  application.join();
}

TEST_F(ModuleUnloadTest, EachLoadFindsTheContainerAndItsKeyAgain) {
  Bytes firstPublicKey;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    HCRYPTPROV h = 0;
    DWORD error = 0;
    ASSERT_TRUE(Acquire(&h, "alpha", 0, &error)) << std::hex << error;
    HCRYPTKEY hKey = 0;
    if (round == 0)
      ASSERT_TRUE(CallTypingPin([&] { return CryptGenKey(h, AT_SIGNATURE, 0x04000000, &hKey); }, &error))
          << std::hex << error;
    else
      ASSERT_TRUE(CryptGetUserKey(h, AT_SIGNATURE, &hKey)) << std::hex << GetLastError();
    DWORD length = 0;
    ASSERT_TRUE(CryptExportKey(hKey, 0, PUBLICKEYBLOB, 0, NULL, &length));
    Bytes blob(length);
    ASSERT_TRUE(CryptExportKey(hKey, 0, PUBLICKEYBLOB, 0, blob.data(), &length));
    if (round == 0) firstPublicKey = blob;
    EXPECT_EQ(blob, firstPublicKey) << "another key pair";

    std::string data = "round " + std::to_string(round);
    HCRYPTHASH hHash = 0;
    ASSERT_TRUE(CryptCreateHash(h, CALG_SHA1, 0, 0, &hHash));
    ASSERT_TRUE(CryptHashData(hHash, reinterpret_cast<const BYTE*>(data.data()), (DWORD)data.size(), 0));
    Bytes signature(512);
    DWORD sigLength = (DWORD)signature.size();
    ASSERT_TRUE(
        CallTypingPin([&] { return CryptSignHashA(hHash, AT_SIGNATURE, NULL, 0, signature.data(), &sigLength); }, &error))
        << std::hex << error;
    signature.resize(sigLength);
    blobtest::PKey publicKey = blobtest::KeyFromBlob(blob);
    ASSERT_TRUE(publicKey);
    EXPECT_TRUE(blobtest::OpenSslVerifies(publicKey.get(), EVP_sha1(), data, signature));

    CryptDestroyHash(hHash);
    CryptDestroyKey(hKey);
    EXPECT_TRUE(CryptReleaseContext(h, 0));
    EXPECT_FALSE(ModuleLoaded());
  }
}

// A top-level window on a thread that never looks at its queue, as an
// application's window whose thread is busy elsewhere.
class SilentWindow {
 public:
  SilentWindow() {
    m_thread = std::thread([this] {
      m_hWnd = CreateWindowExA(0, "Static", "silent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 50, 50, NULL, NULL,
                               NULL, NULL);
      while (!m_end) usleep(10 * 1000);
      DestroyWindow(m_hWnd);
    });
    EXPECT_TRUE(WaitFor([this] { return m_hWnd.load() != nullptr; }));
  }
  ~SilentWindow() {
    m_end = true;
    m_thread.join();
  }

 private:
  std::thread m_thread;
  std::atomic<HWND> m_hWnd{nullptr};
  std::atomic<bool> m_end{false};
};

// The removal broadcast waits for the window a while; the unload, and the
// exit, do not wait for the broadcast to give up on it for good.
TEST_F(ModuleUnloadTest, UnloadOnAWindowThreadDuringARemovalBroadcastReturns) {
  WithWatchdog(30, [&] {
    std::thread application([&] {
      HWND hWnd = CreateWindowExA(0, "Static", "app", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 50, 50, NULL, NULL,
                                  NULL, NULL);
      ASSERT_NE(hWnd, nullptr);
      HCRYPTPROV h = 0;
      ASSERT_TRUE(CryptAcquireContextA(&h, NULL, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
      ASSERT_EQ(control.RemoveToken(1), CKR_OK);
      Sleep(600);  // the monitor is sending the removal to this window, which does not answer
      EXPECT_TRUE(CryptoHostUnloadProvider(kProvName));  // releases the context, the last one
      EXPECT_FALSE(ModuleLoaded());
      DestroyWindow(hWnd);
    });
    application.join();
  }, "unload during the broadcast");
}

TEST_F(ModuleUnloadTest, ExitWithAWindowThatDoesNotAnswerTheBroadcastIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);  // a hang at exit ends in SIGALRM
        static SilentWindow silent;  // destroyed at exit after the provider's own exit handler has run
        HCRYPTPROV h = 0;
        if (!CryptAcquireContextA(&h, NULL, kProvName, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) _exit(2);
        control.RemoveToken(1);
        Sleep(600);  // the removal is being sent to the silent window
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace providertest
