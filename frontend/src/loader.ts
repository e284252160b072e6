// Loading a list from the application: one load at a time (a second request
// joins the running one), a busy flag, and the failure as the page's text.

import type { Ref } from 'vue';
import { errorText } from './bridge';

export interface LoadOptions<T> {
  fetch: () => Promise<T>;
  into: Ref<T | null>;
  loading: Ref<boolean>;
  failed: (text: string) => void;
  prefix: string; // put before the error's text
  loaded?: () => void;
}

export function singleLoad<T>(o: LoadOptions<T>): () => Promise<void> {
  let running: Promise<void> | null = null;
  return () => {
    if (running) return running;
    o.loading.value = true;
    running = o
      .fetch()
      .then((value) => {
        o.into.value = value;
        o.loaded?.();
      })
      .catch((e) => o.failed(o.prefix + errorText(e)))
      .finally(() => {
        o.loading.value = false;
        running = null;
      });
    return running;
  };
}
