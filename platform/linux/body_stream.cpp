/*
 * Adapts a ResponseBody to GIO by subclassing GInputStream: reads are forwarded to the body, which
 * the stream owns from newBodyStream until finalization.
 */
#include "platform/linux/body_stream.h"

namespace orlune {

namespace {

struct BodyStream {
  // Must stay first: the casts between GInputStream, GObject and BodyStream rely on the parent
  // sitting at offset zero.
  GInputStream parent;
  ResponseBody* body;
};

struct BodyStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(BodyStream, body_stream, G_TYPE_INPUT_STREAM)

gssize readBody(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  ResponseBody* body = reinterpret_cast<BodyStream*>(stream)->body;
  if (body == nullptr) return 0;
  const long got = body->read(static_cast<char*>(buffer), count);
  // Any negative count, kNotYet included, becomes a GError, as GIO expects with -1.
  if (got < 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "could not read the file");
    return -1;
  }
  return got;
}

// Closing frees nothing; the body lives until finalizeBody deletes it.
gboolean closeBody(GInputStream*, GCancellable*, GError**) { return TRUE; }

void finalizeBody(GObject* object) {
  delete reinterpret_cast<BodyStream*>(object)->body;
  // Chains up last, because the parent's finalize ends the instance.
  G_OBJECT_CLASS(body_stream_parent_class)->finalize(object);
}

void body_stream_class_init(BodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalizeBody;
  G_INPUT_STREAM_CLASS(klass)->read_fn = readBody;
  G_INPUT_STREAM_CLASS(klass)->close_fn = closeBody;
}

void body_stream_init(BodyStream* stream) { stream->body = nullptr; }

}  // namespace

GInputStream* newBodyStream(std::unique_ptr<ResponseBody> body) {
  auto* stream = static_cast<BodyStream*>(g_object_new(body_stream_get_type(), nullptr));
  stream->body = body.release();
  return G_INPUT_STREAM(stream);
}

}  // namespace orlune
