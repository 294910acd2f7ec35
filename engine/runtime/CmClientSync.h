// The engine's side of client synchronisation: the synchronisation reads its
// objects through the engine's host road, and the records a client sends on
// channel 10 are answered on the same channel.
#pragma once

#include <vector>

#include "engine/runtime/CmChannelSink.h"
#include "net/CioClientSync.h"

class CmEnvironment;

// The road to the application database: the engine's host road.
class CmHostSyncRoad : public CioSyncRoad {
 public:
  explicit CmHostSyncRoad(CmEnvironment& env) : m_env(env) {}
  bool SelectCRC(BYTE kind, std::vector<Entry>& out) override;
  bool ReadObject(BYTE kind, const WCHAR* name, CstrBuf& record) override;
  bool ReadResource(BYTE kind, const WCHAR* name, CbyteBuf& bytes) override;
  bool WriteResource(const WCHAR* name, const BYTE* bytes, LONG n) override;
  bool CurrentTheme(CstrBuf& name) override;

 private:
  CmEnvironment& m_env;
};

// The receiver of channel 10 for as long as the environment lives.
class CmClientSyncChannel final : public CmChannelSink {
 public:
  explicit CmClientSyncChannel(CmEnvironment& env) : m_env(env), m_road(env) {}
  ~CmClientSyncChannel() = default;
  CmClientSyncChannel(const CmClientSyncChannel&) = delete;
  CmClientSyncChannel& operator=(const CmClientSyncChannel&) = delete;
  // The client's records; an answer goes back on the channel at once.
  void PutReply(BYTE channel, const BYTE* data, LONG length) override;

 private:
  CmEnvironment& m_env;
  CmHostSyncRoad m_road;
  CioClientSync m_sync;
};
