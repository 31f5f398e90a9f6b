#include "export/video_output.h"

#include "export/avi_writer.h"

AviOutput::AviOutput() : m_pOwned(std::make_unique<CAviWriter>()), m_pWriter(m_pOwned.get()) {}

AviOutput::AviOutput(CAviWriter& writer) : m_pWriter(&writer) {}

// A wrapped writer stays open: its owner closes it. An owned one is closed with it.
AviOutput::~AviOutput() = default;

bool AviOutput::Open(const std::string& path)
{
    return m_pWriter->Open(path.c_str()) != FALSE;
}

bool AviOutput::CreateStream(const BITMAPINFOHEADER& picture, int nRate)
{
    return m_pWriter->CreateVideoStream(kFourccMP42, &picture, nRate) != FALSE;
}

bool AviOutput::HasStream() const
{
    return m_pWriter->m_bStream != FALSE;
}

// The AVI stream has a fixed rate: the picture goes to the next frame position whatever its time.
bool AviOutput::WritePicture(const uint8_t* pPicture, int64_t)
{
    return m_pWriter->WriteFrame(pPicture) != FALSE;
}

bool AviOutput::WriteFailed() const
{
    return m_pWriter->m_bWriteError != FALSE;
}

bool AviOutput::Close()
{
    return m_pWriter->Close() != FALSE;
}

const char* AviOutput::GetLastError() const
{
    return m_pWriter->GetLastError();
}
