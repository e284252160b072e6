// The navigation: sections of entries; a group shows its first child.

export interface NavEntry {
  label: string;
  children?: NavEntry[];
}
export interface NavSection {
  title: string;
  entries: NavEntry[];
}

export const navigation: NavSection[] = [
  {
    title: 'ZELVO',
    entries: [{ label: '阿澄助手' }, { label: '文档搜索' }, { label: '我的日志' }, { label: '财务助理', children: [{ label: '融资管理' }] }],
  },
  {
    title: '设置',
    entries: [
      { label: '通用' },
      { label: '网关' },
      { label: 'Agents' },
      { label: '工具' },
      { label: '大模型' },
      { label: '聊天通道' },
    ],
  },
];

// The page a selected entry shows.
export function pageOf(entry: NavEntry): string {
  return entry.children?.length ? entry.children[0].label : entry.label;
}

// Pages that refresh themselves each time they are shown.
export const activatedOnSelect = new Set(['我的日志', '阿澄助手', '工具', '融资管理', '文档搜索']);
