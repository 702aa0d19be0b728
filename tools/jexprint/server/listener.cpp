#include "listener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>

namespace jexprint::server {

namespace asio = boost::asio;

template <class Protocol>
Listener<Protocol>::Listener(asio::io_context& context, Acceptor acceptor, Serve serve, ServerLog& log)
    : context_(context), acceptor_(std::move(acceptor)), serve_(std::move(serve)), log_(log), retry_(acceptor_.get_executor()) {}

template <class Protocol>
void Listener<Protocol>::Start() {
  asio::dispatch(acceptor_.get_executor(), [self = this->shared_from_this()] { self->Accept(); });
}

template <class Protocol>
void Listener<Protocol>::Stop() {
  asio::dispatch(acceptor_.get_executor(), [self = this->shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
    self->retry_.cancel();
  });
}

template <class Protocol>
void Listener<Protocol>::Accept() {
  // Each connection gets a strand: its handlers never run at once.
  acceptor_.async_accept(asio::make_strand(context_),
                         [self = this->shared_from_this()](const boost::system::error_code& error, Socket socket) {
                           self->OnAccept(error, std::move(socket));
                         });
}

template <class Protocol>
void Listener<Protocol>::OnAccept(const boost::system::error_code& error, Socket socket) {
  if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
      error == asio::error::no_memory || error.value() == ENFILE) {
    if (!saidOutOfDescriptors_) log_.Line("cannot accept a connection: " + error.message() + "; trying again");
    saidOutOfDescriptors_ = true;
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([self = this->shared_from_this()](const boost::system::error_code& waited) {
      if (!waited) self->Accept();
    });
    return;
  }
  saidOutOfDescriptors_ = false;
  if (!error) serve_(std::move(socket));
  Accept();
}

template class Listener<asio::ip::tcp>;
template class Listener<asio::local::stream_protocol>;

}  // namespace jexprint::server
