// The four ways to add a model, and what each will write (shown before
// the user creates it; the application builds the real entry).

export interface ModelTemplate {
  value: string;
  label: string;
  description: string;
  field: 'model_name' | 'template_model';
  fieldLabel: string;
  placeholder?: string;
  options?: string[];
}

export const modelTemplates: ModelTemplate[] = [
  {
    value: 'brenlow',
    label: 'Brenlow',
    description: '只需填写 MODEL_NAME 和 api_key',
    field: 'model_name',
    fieldLabel: 'MODEL_NAME',
    placeholder: '例如 Qwen3.6-35B-A3B',
  },
  {
    value: 'deepseek',
    label: 'DeepSeek',
    description: '选择 DeepSeek 模型并填写 api_key',
    field: 'template_model',
    fieldLabel: '模型',
    options: ['deepseek-v4-flash', 'deepseek-v4-pro'],
  },
  {
    value: 'kimi',
    label: 'Kimi',
    description: '选择 Kimi 模型并填写 api_key',
    field: 'template_model',
    fieldLabel: '模型',
    options: ['moonshot/kimi-k2.5', 'moonshot/kimi-k2.6'],
  },
  {
    value: 'minimax',
    label: 'MiniMax',
    description: '选择 MiniMax 模型并填写 api_key',
    field: 'template_model',
    fieldLabel: '模型',
    options: ['minimax/MiniMax-M2.7'],
  },
];

export interface ModelPreview {
  model_name: string;
  provider: string;
  model: string;
  api_base: string;
}

export function previewModel(template: string, value: string, modelServiceUrl: string): ModelPreview {
  const v = value.trim();
  switch (template) {
    case 'brenlow':
      return {
        model_name: `Brenlow-${v || '${MODEL_NAME}'}`,
        provider: '',
        model: `openai/${v || '${MODEL_NAME}'}`,
        api_base: modelServiceUrl,
      };
    case 'deepseek':
      return { model_name: v, provider: '', model: v ? `deepseek/${v}` : '', api_base: '' };
    case 'kimi':
    case 'minimax':
      return { model_name: v.slice(v.lastIndexOf('/') + 1), provider: template, model: v, api_base: '' };
    default:
      return { model_name: v, provider: '', model: '', api_base: '' };
  }
}

export function shownProvider(provider: string): string {
  return provider ? provider : '""';
}
