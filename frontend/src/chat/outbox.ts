// Attachments another page hands to the chat (a document found by 文档搜索):
// the chat takes them into its pending list when it is shown next.
import { reactive } from 'vue';
import type { PendingAttachment } from './protocol';

export const chatOutbox = reactive<PendingAttachment[]>([]);
