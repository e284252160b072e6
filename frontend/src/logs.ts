// A page's copy of a log: the last entries, and the sequence number to
// fetch after.

import type { GatewayLogEntry, GatewayLogPayload } from './bridge';

export class LogList {
  entries: GatewayLogEntry[] = [];
  next = 0;

  constructor(readonly limit: number) {}

  private push(items: GatewayLogEntry[]): void {
    const last = this.entries.length ? this.entries[this.entries.length - 1].seq : 0;
    // An event and a fetch may both carry the same entry.
    const fresh = items.filter((e) => e.seq > last);
    if (!fresh.length) return;
    const all = this.entries.concat(fresh);
    this.entries = all.length > this.limit ? all.slice(all.length - this.limit) : all;
  }

  applyPayload(p: GatewayLogPayload): void {
    this.push(p.entries ?? []);
    this.next = p.next;
  }

  append(entry: GatewayLogEntry): void {
    this.push([entry]);
    if (entry.seq > this.next) this.next = entry.seq;
  }

  clear(): void {
    this.entries = [];
    this.next = 0;
  }
}

export function logLine(e: GatewayLogEntry): string {
  const parts: string[] = [];
  if (e.time) parts.push(e.time);
  if (e.level) parts.push(`[${e.level}]`);
  parts.push(e.line);
  return parts.join(' ');
}
