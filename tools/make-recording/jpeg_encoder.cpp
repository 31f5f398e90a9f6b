/*
 * Encodes an RGB picture into an in-memory JPEG through libjpeg's full compression interface, so
 * that options such as restart intervals, samplings, progression, table precision and comments can
 * be set between jpeg_set_defaults and jpeg_start_compress. ArmLibjpegErrors installs handlers
 * that turn any libjpeg error into a longjmp and drop warnings. EncodeJpegWith sets the jump point
 * before its first libjpeg call, so a failure at any later step lands in one cleanup branch that
 * frees the output buffer and returns false.
 */
#include "jpeg_encoder.h"

#include <cstdlib>

namespace mkrec {

namespace {

void OnLibjpegError(j_common_ptr cinfo)
{
    // error_exit must not return to libjpeg. The cast works because pub is the first member of
    // LibjpegErrors, so the pointer stored in cinfo->err also addresses the whole struct and its
    // jmp_buf.
    std::longjmp(reinterpret_cast<LibjpegErrors*>(cinfo->err)->jump, 1);
}

// Warnings (coarse tables for baseline, and the like) are expected when making unusual files.
void Quiet(j_common_ptr) {}

}  // namespace

void ArmLibjpegErrors(LibjpegErrors& errors, jpeg_error_mgr** slot)
{
    *slot = jpeg_std_error(&errors.pub);
    // Both replacements must follow jpeg_std_error, which fills in the default handlers.
    errors.pub.error_exit = OnLibjpegError;
    errors.pub.output_message = Quiet;
}

bool EncodeJpegWith(const std::vector<uint8_t>& rgb, int width, int height, const JpegOptions& o,
                    std::vector<uint8_t>& out)
{
    jpeg_compress_struct cinfo;
    LibjpegErrors errors;
    // With a null buffer and zero size, jpeg_mem_dest allocates and grows the buffer itself; the
    // error branch can free it whether or not it was ever allocated.
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    ArmLibjpegErrors(errors, &cinfo.err);
    // Set before jpeg_create_compress, so an error from any later libjpeg call, including
    // creation, returns here.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(mem);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // in_color_space must be set first because jpeg_set_defaults derives the JPEG colour space and
    // component layout from it; every option below overrides a default and so has to come after
    // it.
    jpeg_set_defaults(&cinfo);
    // force_baseline clamps table entries to 1..255. The 300 written below is set afterwards, so
    // it survives, and libjpeg then writes 16-bit tables.
    jpeg_set_quality(&cinfo, o.quality, TRUE);
    if (o.wideTables)
        for (int t = 0; t < 2; ++t)
            cinfo.quant_tbl_ptrs[t]->quantval[63] = 300;  // natural order: the highest frequency
    // Chroma stays 1 x 1, so the luma factors alone choose the subsampling: 2 x 2 gives 4:2:0, 2 x
    // 1 gives 4:2:2, 1 x 1 gives 4:4:4.
    cinfo.comp_info[0].h_samp_factor = o.lumaH;
    cinfo.comp_info[0].v_samp_factor = o.lumaV;
    for (int c = 1; c < 3; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.restart_interval = static_cast<unsigned>(o.restartMcus);
    // libjpeg converts a nonzero restart_in_rows into MCUs per row for each scan and overrides
    // restart_interval, so restartEveryRow takes precedence over restartMcus.
    cinfo.restart_in_rows = o.restartEveryRow ? 1 : 0;
    cinfo.optimize_coding = o.optimiseTables ? TRUE : FALSE;
    if (o.progressive)
        jpeg_simple_progression(&cinfo);
    // The COM marker can only be written after this call and before the first scanline. libjpeg
    // rejects data over 65533 bytes with an error, which makes this function return false.
    jpeg_start_compress(&cinfo, TRUE);
    if (!o.comment.empty())
        jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(o.comment.data()),
                          static_cast<unsigned>(o.comment.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        // The rows are packed at width * 3 bytes, top row first, so rgb must hold at least width *
        // height * 3 bytes.
        JSAMPROW row = const_cast<uint8_t*>(&rgb[static_cast<size_t>(cinfo.next_scanline) * width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The data is copied out before the libjpeg-allocated buffer is freed.
    out.assign(mem, mem + memSize);
    std::free(mem);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace mkrec
