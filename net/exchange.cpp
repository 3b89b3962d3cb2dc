#include "net/exchange.h"

#include "net/inbound_queue.h"

void DeliverMessages(ReplyExchange* exchange, InboundQueue& queue, DispatchTargets& targets) {
  ComType message;
  while (exchange && exchange->TakesMessages() && queue.QueuePop(message))
    exchange->OnMessage(message);
  // What arrived behind the reply is the dispatcher's, in the same tick.
  if (!exchange || !exchange->TakesMessages()) DispatcherTick(queue, targets);
}
